// A three-way radix quicksort of texts by their reversed bytes, eight bytes a
// digit.
#include <vexa/reversed-sort.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdlib>
#include <utility>

namespace {

// Below this many keys a range is put in order by insertion.
constexpr size_t kSmallRange = 12;

// The bytes of a text at reversed positions 8 * digit to 8 * digit + 7 as one
// number, the first of them in the highest byte, those past the text's start
// as zero.
uint64_t digit_of(const vexa_reversed_key &k, uint64_t digit) {
  const uint64_t skip = 8 * digit;
  if (skip >= k.length) return 0;
  const uint64_t left = k.length - skip;
  const unsigned char *end = k.text + left;  // one past the first byte taken
  uint64_t word = 0;
  if (left >= 8) {
    // The eight bytes before `end` read as one little-endian number hold end[-1] in the
    // highest byte and end[-8] in the lowest: the digit itself, in one load.
    std::memcpy(&word, end - 8, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  } else {
    for (uint64_t i = 1; i <= left; ++i) word |= static_cast<uint64_t>(end[-static_cast<int64_t>(i)]) << (64 - 8 * i);
  }
  return word;
}

// The order from reversed position `skip` on, the bytes before it being equal.
int compare_from(const vexa_reversed_key &a, const vexa_reversed_key &b, uint64_t skip) {
  const uint64_t common = std::min<uint64_t>(a.length, b.length);
  for (uint64_t i = skip; i < common; ++i) {
    const unsigned char ca = a.text[a.length - 1 - i], cb = b.text[b.length - 1 - i];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
}

struct range {
  size_t low, high;  // keys[low .. high)
  uint64_t digit;    // the digit every key of the range holds in `word`
};

void insertion_sort(vexa_reversed_key *keys, size_t low, size_t high, uint64_t digit) {
  const uint64_t skip = 8 * digit;
  for (size_t i = low + 1; i < high; ++i) {
    vexa_reversed_key k = keys[i];
    size_t j = i;
    while (j > low) {
      const vexa_reversed_key &p = keys[j - 1];
      const bool before = k.word != p.word ? k.word < p.word : compare_from(k, p, skip) < 0;
      if (!before) break;
      keys[j] = p;
      --j;
    }
    keys[j] = k;
  }
}

// A range of this many keys or more is split by one byte of the digit, in
// place: a count and one pass that moves each key once into its group, the
// groups then split by the next byte while they stay this large. Splitting
// around pivots passed over a large range some twenty times, and a table of
// millions of names or merged strings is far larger than the caches.
constexpr size_t kSplitFrom = 1024;

// Puts keys[low .. high), whose digits agree above bit `shift` + 8, into
// groups by the byte at `shift` (in the order of that byte) and hands each
// group on: to the next byte while it is large and bytes are left, else to
// push(low, high, 0).
template <typename Push>
void split_by_byte(vexa_reversed_key *keys, size_t low, size_t high, unsigned shift, Push &push) {
  size_t start[257] = {};
  size_t next[256];
  auto group_of = [shift](const vexa_reversed_key &k) { return static_cast<size_t>((k.word >> shift) & 0xff); };
  for (size_t i = low; i < high; ++i) ++start[group_of(keys[i]) + 1];
  start[0] = low;
  for (size_t g = 1; g <= 256; ++g) start[g] += start[g - 1];
  for (size_t g = 0; g < 256; ++g) next[g] = start[g];
  for (size_t g = 0; g < 256; ++g) {
    // Each key met in group g's part that belongs elsewhere goes to its own
    // group's next free place, and the key found there is placed in turn.
    while (next[g] < start[g + 1]) {
      vexa_reversed_key k = keys[next[g]];
      size_t h = group_of(k);
      while (h != g) {
        std::swap(k, keys[next[h]++]);
        h = group_of(k);
      }
      keys[next[g]++] = k;
    }
  }
  for (size_t g = 0; g < 256; ++g) {
    if (start[g + 1] - start[g] >= kSplitFrom && shift != 0)
      split_by_byte(keys, start[g], start[g + 1], shift - 8, push);
    else
      push(start[g], start[g + 1], 0);
  }
}

uint64_t median_of_three(uint64_t a, uint64_t b, uint64_t c) {
  if (a < b) return b < c ? b : (a < c ? c : a);
  return a < c ? a : (b < c ? c : b);
}

}  // namespace

int _vexa_compare_reversed_texts(const unsigned char *a, uint64_t a_length, const unsigned char *b,
                                 uint64_t b_length) {
    // Lengths past 32 bits are compared by a plain walk, the keys holding 32.
  const uint64_t common = std::min(a_length, b_length);
  for (uint64_t i = 1; i <= common; ++i) {
    const unsigned char ca = a[a_length - i], cb = b[b_length - i];
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a_length < b_length ? -1 : a_length > b_length ? 1 : 0;
}

uint64_t _vexa_reversed_first_digit(const unsigned char *text, uint32_t length) {
  return digit_of(vexa_reversed_key{text, 0, length, 0}, 0);
}

namespace {

// Every range on the list holds two keys or more and no two overlap, so
// half the keys bound the list.
range *work_list(size_t count) { return static_cast<range *>(std::malloc((count / 2 + 1) * sizeof(range))); }

void sort_from_first_digit(vexa_reversed_key *keys, size_t count, range *work);

}  // namespace

namespace {

// Both entries: the keys' first digits are taken here unless the caller set them (after
// the work list was had, so that the keys stay untouched without it).
bool sort_keys(vexa_reversed_key *keys, size_t count, bool take_first_digit) {
  if (count < 2) return true;
  range *work = work_list(count);
  if (work == nullptr) return false;
  if (take_first_digit)
    for (size_t i = 0; i < count; ++i) keys[i].word = digit_of(keys[i], 0);
  sort_from_first_digit(keys, count, work);
  std::free(work);
  return true;
}

}  // namespace

bool _vexa_sort_reversed(vexa_reversed_key *keys, size_t count) { return sort_keys(keys, count, true); }

bool _vexa_sort_reversed_from_first_digit(vexa_reversed_key *keys, size_t count) {
  return sort_keys(keys, count, false);
}

namespace {

void sort_from_first_digit(vexa_reversed_key *keys, size_t count, range *work) {
  size_t pending = 0;
  auto push = [&](size_t low, size_t high, uint64_t digit) {
    if (high - low >= 2) work[pending++] = {low, high, digit};
  };
  if (count >= kSplitFrom)
    split_by_byte(keys, 0, count, 56, push);
  else
    work[pending++] = {0, count, 0};
  while (pending != 0) {
    const range r = work[--pending];
    if (r.high - r.low <= kSmallRange) {
      insertion_sort(keys, r.low, r.high, r.digit);
      continue;
    }
    const uint64_t pivot =
        median_of_three(keys[r.low].word, keys[r.low + (r.high - r.low) / 2].word, keys[r.high - 1].word);
    // keys[low .. lt) below the pivot, [lt .. i) equal, [gt .. high) above.
    size_t lt = r.low, i = r.low, gt = r.high;
    while (i < gt) {
      const uint64_t w = keys[i].word;
      if (w < pivot) {
        std::swap(keys[lt++], keys[i++]);
      } else if (w > pivot) {
        std::swap(keys[i], keys[--gt]);
      } else {
        ++i;
      }
    }
    push(r.low, lt, r.digit);
    push(gt, r.high, r.digit);
    // Of the keys equal in this digit, those that end within it come first,
    // shorter before longer (what they hold is the start of every longer
    // one); the rest go on to the next digit.
    const uint64_t end = 8 * (r.digit + 1);
    size_t ended = lt;
    for (size_t k = lt; k < gt; ++k)
      if (keys[k].length <= end) std::swap(keys[ended++], keys[k]);
    if (ended - lt >= 2)
      std::sort(keys + lt, keys + ended,
                [](const vexa_reversed_key &a, const vexa_reversed_key &b) { return a.length < b.length; });
    if (gt - ended >= 2) {
      // The texts lie all over memory: each is asked for some keys before its digit is read.
      constexpr size_t kAhead = 6;
      const uint64_t skip = 8 * (r.digit + 1);
      for (size_t k = ended; k < gt && k < ended + kAhead; ++k)
        __builtin_prefetch(keys[k].text + (keys[k].length - std::min<uint64_t>(keys[k].length, skip + 8)));
      for (size_t k = ended; k < gt; ++k) {
        if (k + kAhead < gt) {
          const vexa_reversed_key &next = keys[k + kAhead];
          __builtin_prefetch(next.text + (next.length - std::min<uint64_t>(next.length, skip + 8)));
        }
        keys[k].word = digit_of(keys[k], r.digit + 1);
      }
      push(ended, gt, r.digit + 1);
    }
  }
}

}  // namespace
