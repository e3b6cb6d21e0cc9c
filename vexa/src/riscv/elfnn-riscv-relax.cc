// Linker relaxation of RISC-V code: calls shortened to JAL, C.J or C.JAL,
// absolute and pc-relative address pairs turned gp-relative (or C.LUI),
// local-exec TLS sequences folded into one tp-relative access, and alignment
// fill cut to what the final addresses need.
//
// One call of the driver relaxes one input section in one pass. Its steps do
// not move bytes as they go: every deletion is recorded, in the section's
// coordinates at the start of the call, in an ordered map, and each position a
// later step reads (a relocation's offset, a symbol of the section) is read
// through that map. At the end of the call the contents, the relocations and
// the symbols of the section move in one sweep, so a section with N relaxed
// sequences costs O(N log N) rather than one walk of everything per deletion:
// the records in one walk from the front, the symbols (which come in no order)
// each through a table of the ranges by stretch of the section.
// The relocation scan, which reads every record once anyway, notes which sections
// hold a relaxation mark and where their alignments are; the deletion and the
// alignment passes visit only the records they act on (the deletion records the
// first pass makes are listed as it makes them), not every record of the section.
// The first pass calls the driver again and again on each section until the
// layout settles; from one call to the next it keeps (with the link table) the
// records that start a marked pair and the targets found through the merge
// tables, so a later call looks only at the pairs and does no merge lookup.
// With the table, the sweep of a call of the first pass moves only the
// section's size and its global symbols (what the layout, the script and other
// sections read); its contents, relocations and local symbols keep the
// coordinates they had and wait, with the deletions of the calls after, for the
// call that finds the layout settled or for the next pass's call: one sweep
// over the big tables for the whole pass, where most calls of a big section
// delete a few bytes. A call keeps, too, the pairs it left because their targets
// lay far out of reach (`riscv_far_pair`): a later call passes over each of them
// while the bytes the sections lost and the distances they moved since cannot have
// brought it within reach, and a low part whose high part met no note is noted
// without its symbol being asked. Most of a big program's calls lie far apart:
// after the first call a section's calls look at few of its pairs.
#include <vexa/riscv/riscv-link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/elf/elf.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/link.h>
#include <vexa/link/merge.h>
#include <vexa/riscv/riscv-relocs.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "riscv/riscv-link-internal.h"

using namespace riscv_link_internal;

namespace {

// Disjoint byte ranges (start, count) in the order of their starts.
using deletion_ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// ---------------------------------------------------------------------------------------
// The deletions of one driver call
// ---------------------------------------------------------------------------------------

// Disjoint byte ranges laid out flat: range starts and ends in order with the
// bytes deleted before each, so that where a position lands is a search in
// contiguous memory. It holds the deletions of a finished call for the sweep
// that carries them out, and the deletions a section's earlier calls made that
// wait for one sweep with the later ones. The positions asked about mostly
// come in rising order (a section's relocations) or lie near the one before
// (an assembler's labels, in the order they were first named): a search
// starts from where the one before ended and steps a few ranges, and only
// then searches the whole.
class riscv_deletion_sweep {
public:
  riscv_deletion_sweep(const deletion_ranges &ranges, uint64_t size) : size_(size) {
    reserve(ranges.size());
    for (const auto &[start, count] : ranges) push(start, count);
    before_.push_back(total_);
  }
  // The ranges of `earlier` and those of `later`, which meet none of them.
  riscv_deletion_sweep(const riscv_deletion_sweep &earlier, const deletion_ranges &later)
      : size_(earlier.size_) {
    reserve(earlier.starts_.size() + later.size());
    size_t i = 0;
    for (const auto &[start, count] : later) {
      for (; i < earlier.starts_.size() && earlier.starts_[i] < start; i++)
        push(earlier.starts_[i], earlier.ends_[i] - earlier.starts_[i]);
      push(start, count);
    }
    for (; i < earlier.starts_.size(); i++) push(earlier.starts_[i], earlier.ends_[i] - earlier.starts_[i]);
    before_.push_back(total_);
  }

  uint64_t size() const { return size_; }
  uint64_t total() const { return total_; }

  // Deleted bytes in [0, position); `hint` is the count of ranges the last
  // search with it found below its position.
#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  uint64_t below(uint64_t position, size_t *hint) const {
    if (starts_.empty() || position == 0) return 0;
    // The ranges that start below the position.
    const size_t n = ranges_below(position, hint);
    if (n == 0) return 0;
    uint64_t sum = before_[n];
    // The last of them counts only up to the position.
    if (ends_[n - 1] > position) sum -= ends_[n - 1] - position;
    return sum;
  }

  // Whether [start, start + count) meets a range.
  bool overlaps(uint64_t start, uint64_t count, size_t *hint) const {
    if (count == 0 || starts_.empty() || start >= ends_.back()) return false;
    const uint64_t end = start + count < start ? ~uint64_t{0} : start + count;
    const size_t n = ranges_below(end, hint);
    return n != 0 && ends_[n - 1] > start;
  }

  uint64_t reloc_offset(uint64_t offset, size_t *hint) const {
    return offset < size_ ? offset - below(offset, hint) : offset;
  }
#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  uint64_t symbol_value(uint64_t value, size_t *hint) const {
    return value <= size_ ? value - below(value, hint) : value;
  }

  // Where the symbols of one sweep land. A sweep asks about every symbol of the section,
  // and those come in no order it can rely on (an assembler's labels come in the order
  // their names were first used): the count of ranges that start below each bucket of
  // the section, made once for the sweep, takes a position to its place among the ranges
  // in a step or two, whatever the position before. The buckets are about twice as many
  // as the ranges, so the table costs what the ranges do.
  class lookup {
  public:
    // `asked` is how many places the sweep asks for: a few (a section's global symbols, at the
    // end of each call) are searched for from where the last search ended, without a table
    // that would cost more than they do.
    lookup(const riscv_deletion_sweep &d, uint64_t asked)
        : d_(d), starts_(d.starts_.data()), ends_(d.ends_.data()), before_(d.before_.data()),
          count_(d.starts_.size()), size_(d.size_), first_start_(count_ != 0 ? starts_[0] : ~uint64_t{0}) {
      if (asked < count_ / 4) return;
      while (shift_ < 62 && (size_ >> shift_) > 2 * uint64_t{count_} + 16) ++shift_;
      const auto buckets = static_cast<size_t>(size_ >> shift_) + 1;
      try {
        table_.resize(buckets);
      } catch (const std::bad_alloc &) {
        return;  // the searches from a hint serve as well, more slowly
      }
      size_t n = 0;
      for (size_t b = 0; b < buckets; b++) {
        const uint64_t start = static_cast<uint64_t>(b) << shift_;
        while (n < count_ && starts_[n] < start) ++n;
        table_[b] = n;
      }
      first_ = table_.data();
      last_bucket_ = buckets - 1;
    }

    // Where a symbol value lands: the section's end still counts as inside.
#if defined(__GNUC__)
    __attribute__((always_inline))
#endif
    uint64_t symbol_value(uint64_t value) const {
      // At or below the first range (a symbol of the section's head, or any without ranges)
      // or past the end, nothing moves: past this test a range starts below the value.
      if (value <= first_start_ || value > size_) return value;
      // An assembler names most labels of a stretch in the order they lie: a value in the
      // stretch between the ranges of the one before moves as that one did.
      if (value > gap_start_ && value <= gap_end_) return std::max(value, gap_range_end_) - gap_shift_;
      size_t n;
      if (first_ != nullptr) {
        const uint64_t b = value >> shift_;
        n = first_[b < last_bucket_ ? static_cast<size_t>(b) : last_bucket_];
        // A bucket that holds many ranges is searched.
        for (int step = 0; n < count_ && starts_[n] < value; ++n)
          if (++step == 8) {
            n = static_cast<size_t>(std::lower_bound(starts_ + n, starts_ + count_, value) - starts_);
            break;
          }
      } else {
        n = d_.ranges_below(value, &hint_);
      }
      // The last range below counts only up to the value: a value inside it lands where
      // the range's end does.
      gap_start_ = starts_[n - 1];
      gap_end_ = n < count_ ? starts_[n] : size_;
      gap_range_end_ = ends_[n - 1];
      gap_shift_ = before_[n];
      return std::max(value, gap_range_end_) - gap_shift_;
    }

  private:
    const riscv_deletion_sweep &d_;
    const uint64_t *starts_;
    const uint64_t *ends_;
    const uint64_t *before_;
    size_t count_;
    uint64_t size_;
    uint64_t first_start_;  // of the first range, or the most a value can be without one
    unsigned shift_ = 3;
    std::vector<size_t> table_;
    const size_t *first_ = nullptr;
    size_t last_bucket_ = 0;
    mutable size_t hint_ = 0;
    // The stretch (gap_start_, gap_end_] the last value found lies in: past the start of
    // range n - 1, up to the start of range n; that range's end and the bytes before range n.
    mutable uint64_t gap_start_ = 0;
    mutable uint64_t gap_end_ = 0;
    mutable uint64_t gap_range_end_ = 0;
    mutable uint64_t gap_shift_ = 0;
  };

  // The relocations' offsets moved, in one walk from the front: a section's records
  // come in the order of their offsets, and the ranges below the next record's offset
  // are those below the last one's and the ones between (a record out of order is
  // searched for).
  void move_offsets(elf_reloc_entry *relocs, uint64_t count) const {
    if (starts_.empty()) return;
    const uint64_t first = starts_[0];
    const uint64_t *starts = starts_.data();
    const uint64_t *ends = ends_.data();
    const uint64_t *before = before_.data();
    const size_t ranges = starts_.size();
    const uint64_t size = size_;
    // Between the start of range n - 1 (exclusive) and that of range n (inclusive) an offset
    // moves down by what the ranges before range n - 1 took and by what of range n - 1 lies
    // below it: past that range's end, by all of it.
    size_t n = 0;  // the ranges that start below the last offset
    uint64_t next = first;  // the start of range n
    uint64_t end = 0;  // the end of range n - 1
    uint64_t shift = 0;  // the bytes of the ranges before range n
    uint64_t last = 0;
    size_t hint = 0;
    for (uint64_t i = 0; i < count; i++) {
      const uint64_t offset = relocs[i].r_offset;
      if (offset <= first || offset >= size) continue;  // below every range, or outside the section
      if (offset > next || offset < last) {
        n = offset < last ? ranges_below(offset, &hint) : n;
        while (n < ranges && starts[n] < offset) ++n;
        next = n < ranges ? starts[n] : ~uint64_t{0};
        end = ends[n - 1];
        shift = before[n];
      }
      last = offset;
      // An offset inside the last range below lands where the range's end does.
      relocs[i].r_offset = (offset < end ? end : offset) - shift;
    }
  }

  // The contents: the kept pieces move down in one pass.
  void move_contents(unsigned char *contents) const {
    uint64_t write = 0;
    uint64_t read = 0;
    for (size_t i = 0; i < starts_.size(); i++) {
      if (starts_[i] > read) {
        if (write != read) std::memmove(contents + write, contents + read, starts_[i] - read);
        write += starts_[i] - read;
      }
      read = ends_[i];
    }
    if (read < size_ && write != read) std::memmove(contents + write, contents + read, size_ - read);
  }

private:
  void reserve(size_t n) {
    starts_.reserve(n);
    ends_.reserve(n);
    before_.reserve(n + 1);
  }
  void push(uint64_t start, uint64_t count) {
    starts_.push_back(start);
    ends_.push_back(start + count);
    before_.push_back(total_);
    total_ += count;
  }

#if defined(__GNUC__)
  __attribute__((always_inline))
#endif
  size_t ranges_below(uint64_t position, size_t *hint) const {
    const size_t count = starts_.size();
    size_t n = *hint <= count ? *hint : count;
    // Most often the place the last search found is right, or a range or two off.
    for (int step = 0; step < 4; step++) {
      if (n > 0 && starts_[n - 1] >= position) {
        --n;
      } else if (n < count && starts_[n] < position) {
        ++n;
      } else {
        *hint = n;
        return n;
      }
    }
    n = static_cast<size_t>(std::lower_bound(starts_.begin(), starts_.end(), position) - starts_.begin());
    *hint = n;
    return n;
  }

  uint64_t size_;
  uint64_t total_ = 0;
  std::vector<uint64_t> starts_;
  std::vector<uint64_t> ends_;
  std::vector<uint64_t> before_;
};

// Disjoint byte ranges taken out of one section by one call, in the
// coordinates of the section's contents, relocations and local symbols as they
// lie in memory: those of the call's start, or those before the deletions of
// the section's earlier calls that are still `pending` (whose ranges this map
// then counts as gone too). The ranges are kept in order in one array: the steps
// go through the records in the order of their offsets, so a range mostly comes
// after every one before it and is appended. Alongside, a Fenwick tree over
// 64-byte buckets answers "how many deleted bytes lie below this offset" in
// logarithmic time whatever order the ranges arrive in.
class riscv_deletion_map {
public:
  // The tree is made with the first deletion: by then the section's contents have been read,
  // so the size it is built for is one the file really holds, not merely what a header claims.
  explicit riscv_deletion_map(uint64_t size, const riscv_deletion_sweep *pending = nullptr)
      : size_(pending != nullptr ? pending->size() : size), pending_(pending) {}

  // The call's own ranges.
  bool empty() const { return ranges_.empty(); }
  uint64_t total() const { return total_; }
  const deletion_ranges &ranges() const { return ranges_; }
  // The size of the section in the map's coordinates.
  uint64_t size() const { return size_; }

  // Whether [start, start + count) meets a range already deleted.
  bool overlaps(uint64_t start, uint64_t count) const {
    return own_overlaps(start, count) || (pending_ != nullptr && pending_->overlaps(start, count, &offset_hint_));
  }
  bool own_overlaps(uint64_t start, uint64_t count) const {
    // The steps go through the records in the order of their offsets, so what
    // they ask about lies mostly at or past every range recorded so far.
    if (count == 0 || start >= end_) return false;
    auto it = first_at_or_past(start + count);
    if (it == ranges_.begin()) return false;
    --it;
    return it->first + it->second > start;
  }

  // Whether [start, start + count) lies inside the section and none of it is gone.
  bool intact(uint64_t start, uint64_t count) const {
    return start <= size_ && count <= size_ - start && !overlaps(start, count);
  }

  void add(uint64_t start, uint64_t count) {
    if (count == 0) return;
    if (tree_.empty()) tree_.assign(static_cast<size_t>(size_ / kBucket) + 2, 0);
    if (ranges_.empty() || ranges_.back().first < start) {
      ranges_.emplace_back(start, count);
    } else if (auto at = first_at_or_past(start); at == ranges_.end() || at->first != start) {
      ranges_.emplace(at, start, count);
    }
    total_ += count;
    if (start + count > end_) end_ = start + count;
    for (size_t i = bucket(start) + 1; i < tree_.size(); i += i & (~i + 1)) tree_[i] += count;
  }

  // Bytes the call deleted in [0, position).
  uint64_t below(uint64_t position) const {
    if (ranges_.empty() || position == 0) return 0;
    if (position >= end_) return total_;
    const size_t b = bucket(position);
    uint64_t sum = 0;
    for (size_t i = b; i > 0; i -= i & (~i + 1)) sum += tree_[i];  // buckets 0 .. b-1
    // Ranges of the position's own bucket that start below it.
    const uint64_t bucket_start = static_cast<uint64_t>(b) * kBucket;
    auto it = first_at_or_past(bucket_start);
    for (; it != ranges_.end() && it->first < position; ++it) sum += it->second;
    // The range that covers the position counts only up to it.
    auto last = it;
    if (last != ranges_.begin()) {
      --last;
      const uint64_t end = last->first + last->second;
      if (end > position) sum -= end - position;
    }
    return sum;
  }

  // Where a relocation offset lands: only offsets inside the section move.
  uint64_t reloc_offset(uint64_t offset) const {
    if (offset >= size_) return offset;
    return offset - below(offset) - (pending_ != nullptr ? pending_->below(offset, &offset_hint_) : 0);
  }
  // Where a symbol value lands: the section's end still counts as inside.
  uint64_t symbol_value(uint64_t value) const {
    if (value > size_) return value;
    return value - below(value) - (pending_ != nullptr ? pending_->below(value, &value_hint_) : 0);
  }

private:
  static constexpr uint64_t kBucket = 64;
  // The first range that starts at or past the position.
  deletion_ranges::const_iterator first_at_or_past(uint64_t position) const {
    return std::lower_bound(ranges_.begin(), ranges_.end(), position,
                            [](const std::pair<uint64_t, uint64_t> &r, uint64_t p) { return r.first < p; });
  }
  size_t bucket(uint64_t position) const {
    const uint64_t b = position / kBucket;
    return static_cast<size_t>(b < tree_.size() - 2 ? b : tree_.size() - 2);
  }

  uint64_t size_;
  uint64_t total_ = 0;
  uint64_t end_ = 0;  // the highest end of a range
  deletion_ranges ranges_;
  std::vector<uint64_t> tree_;
  const riscv_deletion_sweep *pending_;
  // Where the last searches among the pending ranges ended: the records' offsets come
  // in rising order, the symbols' values mostly near one another.
  mutable size_t offset_hint_ = 0;
  mutable size_t value_hint_ = 0;
};

// A pc-relative high part turned into a deletion, remembered so that its low
// parts can take over its target.
struct riscv_pcgp_hi_note {
  uint64_t hi_offset;
  uint64_t hi_addend;
  uint64_t hi_address;
  uint32_t hi_symbol;
  vexa_section *section;
  bool undefined_weak;
};

// A set of offsets. Those inside the section, all that a sound input names, are
// bits of a map as long as the section, made with the first of them: a call
// that meets tens of thousands adds each in constant time and allocates once.
// Any other offset (a damaged symbol can name one) goes to a hash set, made only then:
// most calls meet none, and make and drop the set at every call of every trip otherwise.
class riscv_offset_set {
public:
  explicit riscv_offset_set(uint64_t size) : size_(size) {}

  void insert(uint64_t offset) {
    if (offset < size_) {
      if (bits_.empty()) bits_.assign(static_cast<size_t>(size_ / 64) + 1, 0);
      bits_[static_cast<size_t>(offset / 64)] |= uint64_t{1} << (offset % 64);
    } else {
      if (others_ == nullptr) others_ = std::make_unique<std::unordered_set<uint64_t>>();
      others_->insert(offset);
    }
  }

  bool contains(uint64_t offset) const {
    if (offset < size_) return !bits_.empty() && (bits_[static_cast<size_t>(offset / 64)] >> (offset % 64) & 1) != 0;
    return others_ != nullptr && others_->count(offset) != 0;
  }

private:
  uint64_t size_;
  std::vector<uint64_t> bits_;
  std::unique_ptr<std::unordered_set<uint64_t>> others_;
};

// The notes of one driver call: high parts relaxed so far, by offset, and the
// offsets of high parts whose low part came first (those high parts stay).
struct riscv_pcgp_notes {
  explicit riscv_pcgp_notes(uint64_t size) : hi_at(size), lo(size) {}
  // The note of the high part at the offset, or null.
  const riscv_pcgp_hi_note *find(uint64_t offset) const {
    if (!hi_at.contains(offset)) return nullptr;
    auto found = hi->find(offset);
    return found != hi->end() ? &found->second : nullptr;
  }
  void add(const riscv_pcgp_hi_note &note) {
    if (hi == nullptr) hi = std::make_unique<std::unordered_map<uint64_t, riscv_pcgp_hi_note>>();
    (*hi)[note.hi_offset] = note;
    hi_at.insert(note.hi_offset);
  }
  // Made with the first note: most calls make none.
  std::unique_ptr<std::unordered_map<uint64_t, riscv_pcgp_hi_note>> hi;
  // The offsets of `hi`: most low parts meet no note, and learn it from one bit.
  riscv_offset_set hi_at;
  riscv_offset_set lo;
};

// Everything one driver call works with.
struct riscv_relax_call {
  vexa *input;
  vexa_section *section;
  vexa_link_info *info;
  riscv_link_table *table;
  unsigned char *contents;
  bool is64;  // the input's relocation records are ELF64 ones
  bool rv32_output;
  bool pic;
  riscv_deletion_map deletions;
  riscv_pcgp_notes notes;
  // The deletions of the section's earlier calls that its contents, relocations and
  // local symbols still wait for, or null; with them, the call's deletions again in
  // the coordinates of the section's size and global symbols at the call's start.
  const riscv_deletion_sweep *pending = nullptr;
  riscv_deletion_map now{0};
  size_t now_hint = 0;
  // The global pointer and its output section, looked up once a call: no
  // address moves before the call ends.
  bool gp_known = false;
  uint64_t gp = 0;
  vexa_section *gp_out = nullptr;
  // A damaged record was reported: the call is no model for later ones (`prune_pairs`).
  bool reported = false;
  bool made_delete = false;  // a deletion record for the next pass
  // What the pc-relative step found of the record it was given, for the pairs of the
  // first pass that no later call can relax (see `prune_pairs`): a high part whose
  // target lies in code or mergeable data, or a low part that met no note of its high
  // part (whose place is `pc_hi_offset`).
  enum class pc_outcome { other, hi_fixed, hi_other, lo_alone } pc_seen = pc_outcome::other;
  uint64_t pc_hi_offset = 0;
};

inline constexpr uint32_t EF_RISCV_RVC = 1;
inline constexpr unsigned kAlignHandledFlag = 1;  // first format flag of the section
// The section's damage (a record naming a symbol of a section the file does not have, a
// sequence or fill running past the section's end) has been reported: the relaxation rounds
// that follow meet the same record again (at an offset moved by the deletions) and stay quiet.
inline constexpr unsigned kDamageReportedFlag = 2;
// The section's records hold no relaxation mark, alignment or deletion: no
// round can change it (its records are changed only by its own rounds, and
// those need one of the three), so later rounds need not read them again.
inline constexpr unsigned kNothingToRelaxFlag = 4;
// Deletions of the section's earlier calls of the first pass wait to be carried out
// on its contents, relocations and local symbols (its size and its global symbols
// follow every call): see `riscv_section_relax_memo::pending`.
inline constexpr unsigned kPendingFlag = 8;
// A call of the first pass looked at every record of the section and found no
// alignment (no record becomes one): the alignment pass has nothing to do.
inline constexpr unsigned kNoAlignFlag = 16;
// No record of the section is a deletion record (only the first pass makes them; an
// input's are refused): the relocation scan or a call of the first pass that looked at
// every record met none, and no call made one since. The deletion pass has nothing to do.
inline constexpr unsigned kNoDeleteFlag = 32;
// The section's list of symbols lies in a block its link's memo owns (see
// `symbol_lists_block`), which the memo frees when the relaxation is over.
inline constexpr unsigned kMemoListsFlag = 64;
// The section's records hold a relaxation mark. A step changes only the record it was
// given (never the mark after it), so the marks stay as long as the records: the calls
// after the first need not look for one again, which would read the head of records
// that have long left the cache, once per call of every trip.
inline constexpr unsigned kMarkedFlag = 128;
// The first pass's list of the section's pairs is known and empty: its later calls
// find nothing to look at, and none leaves anything pending.
inline constexpr unsigned kNoPairsFlag = 256;
// No record of the section is a deletion record but those its memo lists (`deletes`): the
// relocation scan saw none, and every one the first pass made since went to the list.
inline constexpr unsigned kDeletesListedFlag = 512;
static_assert(kDeletesListedFlag < (1u << 12), "the flags fit the section's format bits");

// The call's deletions in the coordinates of the section's size and global symbols.
const riscv_deletion_map &deletions_now(const riscv_relax_call &c) {
  return c.pending != nullptr ? c.now : c.deletions;
}

uint32_t record_type(bool is64, uint64_t info) { return static_cast<uint32_t>(riscv_record_type(is64, info)); }
uint32_t type_of(const riscv_relax_call &c, uint64_t info) { return record_type(c.is64, info); }
uint64_t symbol_of(const riscv_relax_call &c, uint64_t info) { return riscv_record_symbol(c.is64, info); }
uint64_t make_info(const riscv_relax_call &c, uint64_t symbol, uint32_t type) {
  return c.is64 ? (symbol << 32 | type) : (symbol << 8 | (type & 0xff) | uint64_t{type >> 8} << 32);
}
void set_type(const riscv_relax_call &c, elf_reloc_entry *rel, uint32_t type) {
  rel->r_info = make_info(c, symbol_of(c, rel->r_info), type);
}

constexpr bool fits_jal(uint64_t offset) {
  return (offset & 1) == 0 && sext(offset, 21) == offset;
}
constexpr bool fits_cj(uint64_t offset) {
  return (offset & 1) == 0 && sext(offset, 12) == offset;
}
// A C.LUI immediate: a nonzero 6-bit signed count of 4 KiB pages.
constexpr bool fits_clui(uint64_t hi) {
  if ((hi & 0xfff) != 0) return false;
  const uint64_t pages = static_cast<uint64_t>(static_cast<int64_t>(hi) >> 12);
  return pages != 0 && sext(pages, 6) == pages;
}

uint32_t get32(const riscv_relax_call &c, uint64_t offset) {
  return static_cast<uint32_t>(c.input->target->data_get_u32(c.contents + offset));
}
void put32(const riscv_relax_call &c, uint64_t offset, uint32_t word) {
  c.input->target->data_put_32(word, c.contents + offset);
}
void put16(const riscv_relax_call &c, uint64_t offset, uint32_t half) {
  c.input->target->data_put_16(half & 0xffff, c.contents + offset);
}

uint64_t alignment_of(const vexa_section *section) {
  return section->align_log2 < 64 ? uint64_t{1} << section->align_log2 : uint64_t{1} << 63;
}

// 2 to the largest alignment power of the output's sections.
uint64_t output_max_alignment(const vexa_link_info *info) {
  uint32_t power = 0;
  if (info->output_handle != nullptr)
    for (const vexa_section *s = info->output_handle->first_section; s != nullptr; s = s->next_section)
      if (s->align_log2 > power) power = s->align_log2;
  return power < 64 ? uint64_t{1} << power : uint64_t{1} << 63;
}

uint64_t max_alignment_for(riscv_relax_call &c) {
  if (c.table == nullptr) return output_max_alignment(c.info);
  if (c.table->max_alignment == ~uint64_t{0}) c.table->max_alignment = output_max_alignment(c.info);
  return c.table->max_alignment;
}

// The global pointer's entry in the link's table, or null; found once for the link's
// calls (an entry stays where it is made), each of which reads what it holds then.
const vexa_link_hash_entry *gp_entry(riscv_relax_call *c);

void know_gp(riscv_relax_call *c) {
  if (c->gp_known) return;
  const vexa_link_hash_entry *entry = gp_entry(c);
  c->gp = riscv_gp_entry_address(entry);
  // The output section of the global pointer's definition.
  c->gp_out = c->gp != 0 ? entry->u.def.section->out_section : nullptr;
  c->gp_known = true;
}

bool is_undefined_weak_entry(const elf_link_entry *entry) {
  return entry != nullptr && entry->base.state == LINK_UNDEFINED_WEAK;
}

// Steps that would touch bytes a step of this call already took out, or bytes
// past the section, leave their sequence alone.
// A sequence running past the end is a damaged input (its records name places its
// section does not have): said once for the section, with the record's place in the file;
// the sequence is left alone and the relocation step refuses its records.
bool sequence_intact(riscv_relax_call &c, uint64_t offset, uint64_t count) {
  if (c.deletions.intact(offset, count)) return true;
  if (offset > c.deletions.size() || count > c.deletions.size() - offset) {
    if ((c.section->format_flags & kDamageReportedFlag) == 0)
      _vexa_report_error("%pB(%pA): error: the relaxation sequence of the relocation at offset %#llx runs past the "
                         "end of the section (%#llx bytes)",
                         c.input, c.section, static_cast<unsigned long long>(offset),
                         static_cast<unsigned long long>(c.deletions.size()));
    c.section->format_flags |= kDamageReportedFlag;
    c.reported = true;
  }
  return false;
}

// The range test shared by the absolute and pc-relative steps: the target is
// reachable from x0 or from gp with room for the largest alignment and the
// object's remaining size.
bool within_gp_window(uint64_t target, uint64_t gp, uint64_t max_alignment, uint64_t reserve, bool undefined_weak) {
  if (undefined_weak || fits_signed12(target)) return true;
  if (target >= gp) return fits_signed12(target - gp + max_alignment + reserve);
  return fits_signed12(target - gp - max_alignment - reserve);
}

uint64_t gp_window_alignment(riscv_relax_call *c, vexa_section *symbol_section, uint64_t max_alignment) {
  know_gp(c);
  if (c->gp == 0 || symbol_section == nullptr) return max_alignment;
  vexa_section *out = symbol_section->out_section;
  if (c->gp_out != nullptr && c->gp_out == out && !vexa_is_abs_section(out)) return alignment_of(out);
  return max_alignment;
}

// Records the deletion of `count` bytes at `address` (coordinates of the call's
// start); the bytes go when the call ends.
bool riscv_delete_section_bytes(riscv_relax_call *call, uint64_t address, uint64_t count) {
  call->deletions.add(address, count);
  // Every deletion lies in bytes no deletion took yet, so it stays one range once the
  // pending ones are counted out.
  if (call->pending != nullptr) call->now.add(address - call->pending->below(address, &call->now_hint), count);
  return true;
}

// ---------------------------------------------------------------------------------------
// The steps
// ---------------------------------------------------------------------------------------

bool riscv_relax_call_pair(riscv_relax_call *c, vexa_section *symbol_section, elf_reloc_entry *rel, uint64_t target,
                           uint64_t max_alignment, uint64_t, bool *again, bool) {
  const uint64_t offset = rel->r_offset;
  const uint64_t pc = output_address(c->section) + c->deletions.reloc_offset(offset);
  uint64_t foff = target - pc;
  const bool near_zero = target + 0x800 < 0x1000;
  if (fits_jal(foff)) {
    vexa_section *own_out = c->section->out_section;
    if (symbol_section != nullptr && own_out != nullptr && symbol_section->out_section == own_out &&
        !vexa_is_abs_section(own_out))
      max_alignment = alignment_of(own_out);
    foff = static_cast<int64_t>(foff) < 0 ? foff - max_alignment : foff + max_alignment;
  }
  if (!fits_jal(foff) && !(!c->pic && near_zero)) return true;
  if (!sequence_intact(*c, offset, 8)) return true;
  const uint32_t rd = (get32(*c, offset + 4) >> 7) & 0x1f;
  const bool rvc = (elf_tdata(c->input)->header.e_flags & EF_RISCV_RVC) != 0;
  if (rvc && fits_cj(foff) && (rd == 0 || (rd == 1 && c->rv32_output))) {
    set_type(*c, rel, R_RISCV_RVC_JUMP);
    put16(*c, offset, rd == 0 ? 0xa001 : 0x2001);
    riscv_delete_section_bytes(c, offset + 2, 6);
  } else if (fits_jal(foff)) {
    set_type(*c, rel, R_RISCV_JAL);
    put32(*c, offset, 0x6f | rd << 7);
    riscv_delete_section_bytes(c, offset + 4, 4);
  } else {
    // An absolute target near zero: JALR rd, target(x0).
    set_type(*c, rel, R_RISCV_LO12_I);
    put32(*c, offset, 0x67 | rd << 7);
    riscv_delete_section_bytes(c, offset + 4, 4);
  }
  *again = true;
  return true;
}

bool _vexa_riscv_relax_lui(riscv_relax_call *c, vexa_section *symbol_section, elf_reloc_entry *rel, uint64_t target,
                           uint64_t max_alignment, uint64_t reserve, bool *again, bool undefined_weak) {
  const uint64_t offset = rel->r_offset;
  know_gp(c);
  const uint64_t gp = c->gp;
  if (!sequence_intact(*c, offset, 4)) return true;
  max_alignment = gp_window_alignment(c, symbol_section, max_alignment);
  const uint32_t type = type_of(*c, rel->r_info);

  if (within_gp_window(target, gp, max_alignment, reserve, undefined_weak)) {
    switch (type) {
    case R_RISCV_LO12_I:
    case R_RISCV_LO12_S:
      if (undefined_weak) {
        // The value is zero: base x0, the type stays.
        put32(*c, offset, get32(*c, offset) & ~(uint32_t{0x1f} << 15));
      } else {
        set_type(*c, rel, type == R_RISCV_LO12_I ? R_RISCV_GPREL_I : R_RISCV_GPREL_S);
      }
      return true;
    case R_RISCV_HI20:
      rel->r_info = make_info(*c, 0, R_RISCV_NONE);
      *again = true;
      return riscv_delete_section_bytes(c, offset, 4);
    default: _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_riscv_relax_lui");
    }
  }

  // Out of the gp window: the LUI may still fit a C.LUI.
  const bool rvc = (elf_tdata(c->input)->header.e_flags & EF_RISCV_RVC) != 0;
  const uint64_t hi = high_part(target);
  const uint64_t spare = c->info->relro ? 0x2000 : 0x1000;
  if (rvc && type == R_RISCV_HI20 && fits_clui(hi) && fits_clui(hi + spare)) {
    const uint32_t lui = get32(*c, offset);
    const uint32_t rd = (lui >> 7) & 0x1f;
    if (rd == 0 || rd == 2) return true;
    put16(*c, offset, (lui & 0xf80) | 0x6001);
    set_type(*c, rel, R_RISCV_RVC_LUI);
    *again = true;
    return riscv_delete_section_bytes(c, offset + 2, 2);
  }
  return true;
}

bool _vexa_riscv_relax_pc(riscv_relax_call *c, vexa_section *symbol_section, elf_reloc_entry *rel, uint64_t target,
                          uint64_t max_alignment, uint64_t reserve, bool *, bool undefined_weak,
                          uint64_t symbol_raw_value) {
  const uint64_t offset = rel->r_offset;
  know_gp(c);
  const uint64_t gp = c->gp;
  // Every high part that comes this far can leave a note (see `prune_pairs`).
  if (type_of(*c, rel->r_info) == R_RISCV_PCREL_HI20) c->pc_seen = riscv_relax_call::pc_outcome::hi_other;
  if (!sequence_intact(*c, offset, 4)) return true;
  const uint32_t type = type_of(*c, rel->r_info);
  const riscv_pcgp_hi_note *note = nullptr;

  switch (type) {
  case R_RISCV_PCREL_LO12_I:
  case R_RISCV_PCREL_LO12_S: {
    // The low part's symbol names the AUIPC that carries the high part.
    const uint64_t hi_offset = symbol_section == c->section
                                   ? symbol_raw_value
                                   : target - (symbol_section != nullptr ? output_address(symbol_section) : 0) -
                                         static_cast<uint64_t>(rel->r_addend);
    note = c->notes.find(hi_offset);
    if (note == nullptr) {
      c->notes.lo.insert(hi_offset);
      c->pc_seen = riscv_relax_call::pc_outcome::lo_alone;
      c->pc_hi_offset = hi_offset;
      return true;
    }
    target = note->hi_address;
    symbol_section = note->section;
    undefined_weak = note->undefined_weak;
    break;
  }
  case R_RISCV_PCREL_HI20:
    // Mergeable data and code may still move out of reach.
    if (!undefined_weak && symbol_section != nullptr && (symbol_section->flags & (MERGEABLE | CODE)) != 0) {
      c->pc_seen = riscv_relax_call::pc_outcome::hi_fixed;
      return true;
    }
    if (c->notes.lo.contains(offset)) return true;
    break;
  default: _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_riscv_relax_pc");
  }

  max_alignment = gp_window_alignment(c, symbol_section, max_alignment);
  if (!within_gp_window(target, gp, max_alignment, reserve, undefined_weak)) return true;

  switch (type) {
  case R_RISCV_PCREL_LO12_I:
  case R_RISCV_PCREL_LO12_S:
    if (undefined_weak) {
      put32(*c, offset, get32(*c, offset) & ~(uint32_t{0x1f} << 15));
      rel->r_info = make_info(*c, note->hi_symbol, type == R_RISCV_PCREL_LO12_I ? R_RISCV_LO12_I : R_RISCV_LO12_S);
      rel->r_addend = static_cast<int64_t>(note->hi_addend);
    } else {
      rel->r_info = make_info(*c, note->hi_symbol, type == R_RISCV_PCREL_LO12_I ? R_RISCV_GPREL_I : R_RISCV_GPREL_S);
      rel->r_addend = static_cast<int64_t>(static_cast<uint64_t>(rel->r_addend) + note->hi_addend);
    }
    return true;
  default: {
    riscv_pcgp_hi_note hi{offset,
                          static_cast<uint64_t>(rel->r_addend),
                          target,
                          static_cast<uint32_t>(symbol_of(*c, rel->r_info)),
                          symbol_section,
                          undefined_weak};
    c->notes.add(hi);
    // The AUIPC goes in the deletion pass.
    rel->r_info = make_info(*c, 0, R_RISCV_DELETE);
    c->section->format_flags &= ~kNoDeleteFlag;
    c->made_delete = true;
    rel->r_addend = 4;
    return true;
  }
  }
}

bool _vexa_riscv_relax_tls_le(riscv_relax_call *c, vexa_section *, elf_reloc_entry *rel, uint64_t target, uint64_t,
                              uint64_t, bool *again, bool) {
  const vexa_section *tls = c->table != nullptr ? c->table->elf.tls_section : nullptr;
  const uint64_t tpoff = tls != nullptr ? target - tls->address : 0;
  if (high_part(tpoff) != 0) return true;
  const uint64_t offset = rel->r_offset;
  if (!sequence_intact(*c, offset, 4)) return true;
  switch (type_of(*c, rel->r_info)) {
  case R_RISCV_TPREL_LO12_I: set_type(*c, rel, R_RISCV_TPREL_I); return true;
  case R_RISCV_TPREL_LO12_S: set_type(*c, rel, R_RISCV_TPREL_S); return true;
  case R_RISCV_TPREL_HI20:
  case R_RISCV_TPREL_ADD:
    rel->r_info = make_info(*c, 0, R_RISCV_NONE);
    *again = true;
    return riscv_delete_section_bytes(c, offset, 4);
  default: _vexa_fatal_abort(__FILE__, __LINE__, "_vexa_riscv_relax_tls_le");
  }
}

// Pass 1: the deletions that pass 0 left as R_RISCV_DELETE.
bool riscv_relax_apply_delete(riscv_relax_call *c, vexa_section *, elf_reloc_entry *rel, uint64_t, uint64_t, uint64_t,
                              bool *, bool) {
  const uint64_t count = static_cast<uint64_t>(rel->r_addend);
  if (!c->deletions.intact(rel->r_offset, count)) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  riscv_delete_section_bytes(c, rel->r_offset, count);
  rel->r_info = make_info(*c, 0, R_RISCV_NONE);
  return true;
}

// Pass 2: alignment fill cut to what the final address needs.
bool riscv_relax_align_nops(riscv_relax_call *c, vexa_section *symbol_section, elf_reloc_entry *rel, uint64_t target,
                            uint64_t, uint64_t, bool *, bool) {
  const uint64_t reserved = static_cast<uint64_t>(rel->r_addend);
  // The fill must lie inside the section and be a plausible size.
  if (reserved >= (uint64_t{1} << 31) || !c->deletions.intact(rel->r_offset, reserved)) {
    if (reserved >= (uint64_t{1} << 31) || rel->r_offset > c->deletions.size() ||
        reserved > c->deletions.size() - rel->r_offset) {
      // Damage of the input, said once for the section as a sequence past its end is; the
      // call is refused, and the linker says no more of it than this error.
      if ((c->section->format_flags & kDamageReportedFlag) == 0)
        _vexa_report_error("%pB(%pA): error: the alignment fill of %#llx bytes at offset %#llx runs past the end "
                           "of the section (%#llx bytes)",
                           c->input, c->section, static_cast<unsigned long long>(reserved),
                           static_cast<unsigned long long>(rel->r_offset),
                           static_cast<unsigned long long>(c->deletions.size()));
      c->section->format_flags |= kDamageReportedFlag;
      c->reported = true;
    }
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  uint64_t alignment = 1;
  while (alignment <= reserved) alignment <<= 1;
  const uint64_t start = target - reserved;
  const uint64_t needed = ((start - 1) & ~(alignment - 1)) + alignment - start;

  c->section->format_flags |= kAlignHandledFlag;
  if (needed > reserved) {
    _vexa_report_error("%pB(%pA+%#llx): %lld bytes required for alignment to %lld-byte boundary, but only %lld present",
                       c->input, symbol_section, static_cast<unsigned long long>(c->deletions.reloc_offset(rel->r_offset)),
                       static_cast<long long>(needed), static_cast<long long>(alignment),
                       static_cast<long long>(reserved));
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  rel->r_info = make_info(*c, symbol_of(*c, rel->r_info), R_RISCV_NONE);
  if (needed == reserved) return true;
  uint64_t pos = 0;
  for (; pos + 4 <= needed; pos += 4) put32(*c, rel->r_offset + pos, 0x00000013);
  if (pos < needed) put16(*c, rel->r_offset + pos, 0x0001);
  return riscv_delete_section_bytes(c, rel->r_offset + needed, reserved - needed);
}

// ---------------------------------------------------------------------------------------
// The sweep: contents, relocations and symbols follow the call's deletions.
// ---------------------------------------------------------------------------------------

#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void move_symbol(const riscv_deletion_sweep &d, const riscv_deletion_sweep::lookup &places, uint64_t *value,
                        uint64_t *size) {
  const uint64_t old_value = *value;
  const uint64_t moved = places.symbol_value(old_value);
  *value = moved;
  // Most of a section's symbols are labels without a size: one place to find.
  const uint64_t old_size = *size;
  if (old_size == 0) return;
  const uint64_t old_end = old_value + old_size;
  if (old_end >= old_value && old_end <= d.size()) *size = places.symbol_value(old_end) - moved;
}

// One symbol defined in a section: a local (its index) or a global entry, in one word
// (an entry's address, whose lowest bit is clear, or twice a local's index plus one):
// the lists of an input hold one for every symbol it defines.
struct riscv_section_symbol {
  uint64_t word;

  static riscv_section_symbol of_local(uint64_t index) { return {index << 1 | 1}; }
  static riscv_section_symbol of_entry(elf_link_entry *entry) {
    return {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(entry))};
  }
  // Null for a local.
  elf_link_entry *entry() const {
    return (word & 1) != 0 ? nullptr : reinterpret_cast<elf_link_entry *>(static_cast<uintptr_t>(word));
  }
  uint64_t local() const { return word >> 1; }
};
static_assert(alignof(elf_link_entry) >= 2, "an entry's address leaves the lowest bit for the locals");

// Marks a section whose symbols were listed and that has none.
riscv_section_symbol no_section_symbols[1];

// Room for `count` entries of the lists of the input's sections, in one block the
// link's memo owns and frees once no call needs the lists any more; null without a
// table or memory for it (the lists then go to the input's pool).
riscv_section_symbol *symbol_lists_block(riscv_link_table *table, vexa *input, uint64_t count);
// Whether the section's list lies in a block of this link's memo (one of an earlier
// link's is gone with that link's memo).
bool lists_in_memo(const riscv_link_table *table, const vexa *input);

// Whether no pass can delete bytes of the section: the driver leaves a section without
// records at once, and one whose records hold no mark, alignment or deletion (the flag is
// never cleared again).
bool never_shortened(const vexa_section *s) {
  return s == nullptr || (s->flags & RELOC) == 0 || s->num_relocs == 0 || (s->format_flags & kNothingToRelaxFlag) != 0;
}

// Gives every section of the input the list of symbols defined in it (its relax_table,
// the count in num_relax), in one walk over the input's symbols, so that a sweep touches
// only its own section's symbols however many sections and symbols the input has. A
// global entry named twice by the input (wrapped or versioned names) is listed once.
bool index_section_symbols(riscv_link_table *table, vexa *input, const elf_sym_entry *locals, uint64_t local_count) {
  elf_file_data *fd = elf_tdata(input);
  constexpr uint32_t kNoPlace = ~uint32_t{0};
  // The header a section names as its own, where that header gives the section back; 0
  // otherwise.
  auto own_header = [&](const vexa_section *s) -> uint32_t {
    if (const elf_section_data *data = elf_section_data_of(s); data != nullptr && data->this_index > 0) {
      const auto shndx = static_cast<uint32_t>(data->this_index);
      if (shndx < fd->section_count && fd->section_headers[shndx] != nullptr &&
          fd->section_headers[shndx]->section == s)
        return shndx;
    }
    return 0;
  };
  // The place of each section header's section in the input's list, found once per
  // header: a section of the list gives its own header its place in one walk of the list.
  std::vector<uint32_t> header_place(fd->section_count, kNoPlace);
  size_t section_count = 0;
  for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section, ++section_count)
    if (const uint32_t shndx = own_header(s); shndx != 0) header_place[shndx] = static_cast<uint32_t>(section_count);
  // Any other section is found among the list's sections by address, sorted only when such
  // a section is met.
  std::vector<std::pair<const vexa_section *, uint32_t>> places;
  auto place_of = [&](const vexa_section *s) -> uint32_t {
    if (places.empty()) {
      places.reserve(section_count);
      for (vexa_section *t = input->first_section; t != nullptr; t = t->next_section)
        places.emplace_back(t, static_cast<uint32_t>(places.size()));
      std::sort(places.begin(), places.end());
    }
    auto it = std::lower_bound(places.begin(), places.end(), std::make_pair(s, uint32_t{0}));
    return it != places.end() && it->first == s ? it->second : kNoPlace;
  };
  for (uint32_t shndx = 1; shndx < fd->section_count; shndx++) {
    if (fd->section_headers[shndx] == nullptr) continue;
    const vexa_section *s = fd->section_headers[shndx]->section;
    if (s == nullptr || s->owner != input) {
      header_place[shndx] = kNoPlace;
      continue;
    }
    // A header of a section that names another header as its own shares that header's
    // place (which its own walk left: the section is in the list there or nowhere).
    const uint32_t own = own_header(s);
    if (own == shndx) continue;
    header_place[shndx] = own != 0 ? header_place[own] : place_of(s);
  }
  // The symbols of a section that no pass can shorten never move: such a section gets an
  // empty list (most of an input's sections are data, or code without a mark).
  for (uint32_t shndx = 1; shndx < fd->section_count; shndx++)
    if (header_place[shndx] != kNoPlace && fd->section_headers[shndx] != nullptr &&
        never_shortened(fd->section_headers[shndx]->section))
      header_place[shndx] = kNoPlace;
  // A defined global's section is mostly the section of its own header.
  auto place_of_defined = [&](const vexa_section *s) -> uint32_t {
    if (const uint32_t shndx = own_header(s); shndx != 0) return header_place[shndx];
    return place_of(s);
  };
  // Two passes over the symbols, in one order: the first counts each
  // section's symbols, the second fills the lists, so each section gets its
  // symbols in the order of the walk (locals, then globals). A symbol at a section's
  // start with no size stays where it is whatever the section loses (a section's symbol,
  // a first function's label): it is not listed.
  auto local_place = [&](uint64_t i) -> uint32_t {
    const elf_sym_entry &sym = locals[i];
    if (sym.st_value == 0 && sym.st_size == 0) return kNoPlace;
    const uint32_t shndx = sym.st_shndx;
    return shndx == SHN_UNDEF || shndx >= fd->section_count ? kNoPlace : header_place[shndx];
  };
  std::vector<uint64_t> listed(section_count, 0);
  // The second pass reads the places the first found, not the symbols again.
  std::vector<uint32_t> local_places(locals != nullptr ? local_count : 0, kNoPlace);
  for (uint64_t i = 1; i < local_places.size(); i++)
    if (uint32_t place = local_place(i); place != kNoPlace) {
      local_places[i] = place;
      ++listed[place];
    }
  const elf_section_header &symtab = fd->symtab_hdr;
  const uint64_t symbols = symtab.sh_entsize != 0 ? symtab.sh_size / symtab.sh_entsize : 0;
  const uint64_t globals = symbols > symtab.sh_info ? symbols - symtab.sh_info : 0;
  // The defined globals are few beside the locals: they are gathered once.
  std::vector<std::pair<uint32_t, elf_link_entry *>> defined;
  if (fd->sym_hashes != nullptr) {
    for (uint64_t i = 0; i < globals; i++) {
      elf_link_entry *entry = fd->sym_hashes[i];
      if (entry == nullptr) continue;
      if (entry->base.state != LINK_DEFINED && entry->base.state != LINK_DEFINED_WEAK) continue;
      vexa_section *s = entry->base.u.def.section;
      if (s == nullptr || s->owner != input || never_shortened(s)) continue;
      uint32_t place = place_of_defined(s);
      if (place == kNoPlace) continue;
      defined.emplace_back(place, entry);
    }
    // An entry named twice keeps its first place in the walk: the entries sorted once
    // show the later namings, which are dropped.
    std::vector<std::pair<const elf_link_entry *, size_t>> by_entry;
    by_entry.reserve(defined.size());
    for (size_t i = 0; i < defined.size(); i++) by_entry.emplace_back(defined[i].second, i);
    std::sort(by_entry.begin(), by_entry.end());
    bool twice = false;
    for (size_t i = 1; i < by_entry.size(); i++)
      if (by_entry[i].first == by_entry[i - 1].first) {
        defined[by_entry[i].second].second = nullptr;
        twice = true;
      }
    if (twice) std::erase_if(defined, [](const auto &d) { return d.second == nullptr; });
    for (const auto &d : defined) ++listed[d.first];
  }
  std::vector<riscv_section_symbol *> lists(section_count, nullptr);
  std::vector<uint64_t> filled(section_count, 0);
  // The lists are needed only while the code is relaxed: one block for all of them,
  // which the memo frees before the output is written.
  uint64_t total = 0;
  for (uint64_t n : listed) total += n < uint64_t{INT32_MAX} ? n : uint64_t{INT32_MAX};
  riscv_section_symbol *block = total != 0 ? symbol_lists_block(table, input, total) : nullptr;
  uint32_t place = 0;
  for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section, ++place) {
    s->relax_table = no_section_symbols;
    s->num_relax = 0;
    s->format_flags &= ~kMemoListsFlag;
    if (listed[place] == 0) continue;
    const uint64_t count = listed[place] < uint64_t{INT32_MAX} ? listed[place] : uint64_t{INT32_MAX};
    riscv_section_symbol *kept = block;
    if (block != nullptr) {
      block += count;
      s->format_flags |= kMemoListsFlag;
    } else {
      kept = static_cast<riscv_section_symbol *>(vexa_pool_alloc(input, count * sizeof(riscv_section_symbol)));
    }
    if (kept == nullptr) {
      s->relax_table = nullptr;
      return false;
    }
    lists[place] = kept;
    listed[place] = count;
    s->relax_table = kept;
    s->num_relax = static_cast<int32_t>(count);
  }
  auto add = [&](uint32_t at, riscv_section_symbol symbol) {
    if (filled[at] < listed[at]) lists[at][filled[at]++] = symbol;
  };
  for (uint64_t i = 1; i < local_places.size(); i++)
    if (uint32_t at = local_places[i]; at != kNoPlace) add(at, riscv_section_symbol::of_local(i));
  for (const auto &[at, entry] : defined) add(at, riscv_section_symbol::of_entry(entry));
  return true;
}

// The list of the section's symbols (made for all the input's sections on first use)
// and its length; null when no memory was left for it.
const riscv_section_symbol *section_symbols(riscv_link_table *table, vexa *input, vexa_section *section,
                                            const elf_sym_entry *locals, uint64_t local_count, uint64_t *listed) {
  const auto *list = static_cast<const riscv_section_symbol *>(section->relax_table);
  if (list != nullptr && (section->format_flags & kMemoListsFlag) != 0 && !lists_in_memo(table, input)) list = nullptr;
  if (list == nullptr) {
    if (!index_section_symbols(table, input, locals, local_count)) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return nullptr;
    }
    list = static_cast<const riscv_section_symbol *>(section->relax_table);
  }
  if (list == nullptr) list = no_section_symbols;
  *listed = section->num_relax > 0 ? uint64_t(section->num_relax) : 0;
  return list;
}

enum class which_symbols { locals, globals, all };

// The section's symbols of one kind or both follow the deletions of `sweep`.
void move_section_symbols(const riscv_deletion_sweep &sweep, vexa_section *section, const riscv_section_symbol *list,
                          uint64_t listed, elf_sym_entry *locals, uint64_t local_count, which_symbols which) {
  // The list holds the locals, then the globals.
  uint64_t from = 0;
  uint64_t to = listed;
  if (which == which_symbols::globals) {
    from = listed;
    while (from > 0 && list[from - 1].entry() != nullptr) --from;
  }
  if (from >= to || sweep.total() == 0) return;
  const riscv_deletion_sweep::lookup places(sweep, to - from);
  for (uint64_t i = from; i < to; i++) {
    const riscv_section_symbol s = list[i];
    elf_link_entry *entry = s.entry();
    if (entry == nullptr) {
      const uint64_t local = s.local();
      if (locals != nullptr && local < local_count)
        move_symbol(sweep, places, &locals[local].st_value, &locals[local].st_size);
      continue;
    }
    if (which == which_symbols::locals) break;  // the globals, which follow
    if ((entry->base.state == LINK_DEFINED || entry->base.state == LINK_DEFINED_WEAK) &&
        entry->base.u.def.section == section)
      move_symbol(sweep, places, &entry->base.u.def.value, &entry->symbol_size);
  }
}

// Carries out the call's deletions on the section's contents, relocations and symbols.
bool apply_deletions(riscv_relax_call &c, elf_reloc_entry *relocs, uint64_t reloc_count, elf_sym_entry *locals,
                     uint64_t local_count) {
  const riscv_deletion_map &d = c.deletions;
  if (d.empty()) return true;
  const riscv_deletion_sweep sweep(d.ranges(), d.size());
  sweep.move_contents(c.contents);
  sweep.move_offsets(relocs, reloc_count);
  uint64_t listed = 0;
  const riscv_section_symbol *list = section_symbols(c.table, c.input, c.section, locals, local_count, &listed);
  if (list == nullptr) return false;
  move_section_symbols(sweep, c.section, list, listed, locals, local_count, which_symbols::all);
  c.section->size = d.size() - d.total();
  return true;
}

// The relocations of the section, read or cached; `owned` tells whether the
// caller frees them.
elf_reloc_entry *section_relocs(vexa *input, vexa_section *section, bool keep, bool *owned) {
  elf_section_data *data = elf_section_data_of(section);
  *owned = false;
  if (data == nullptr) return nullptr;
  if (data->relocs != nullptr) return data->relocs;
  elf_reloc_entry *relocs = _vexa_elf_load_section_relocs(input, section, nullptr, nullptr, keep);
  *owned = relocs != nullptr && data->relocs != relocs;
  // Read from the file, the records hold no deletion of this linker's; one that claims to
  // be one is refused rather than carried out.
  const bool is64 = elf_backend_of(input) != nullptr && elf_backend_of(input)->s->address_bits == 64;
  for (uint64_t i = 0; relocs != nullptr && is64 && i < section->num_relocs; ++i)
    if ((relocs[i].r_info & 0xffffffff) == R_RISCV_DELETE) {
      riscv_howto_for_type(input, R_RISCV_DELETE);
      if (*owned) std::free(relocs);
      *owned = false;
      return nullptr;
    }
  return relocs;
}

// Makes relocations read for this call stay with the section.
elf_reloc_entry *keep_relocs(vexa *input, vexa_section *section, elf_reloc_entry *relocs, bool *owned) {
  if (!*owned) return relocs;
  const uint64_t bytes = uint64_t{section->num_relocs} * sizeof(elf_reloc_entry);
  auto *kept = static_cast<elf_reloc_entry *>(vexa_pool_alloc(input, bytes));
  if (kept == nullptr) return nullptr;
  std::memcpy(kept, relocs, bytes);
  std::free(relocs);
  *owned = false;
  elf_section_data_of(section)->relocs = kept;
  return kept;
}

unsigned char *keep_contents(vexa *input, vexa_section *section) {
  elf_section_data *data = elf_section_data_of(section);
  if (data->this_hdr.contents != nullptr) return data->this_hdr.contents;
  const uint64_t size = section->size;
  // A damaged header can claim more bytes than the whole file holds; that is refused before
  // anything of that size is allocated.
  const uint64_t file_size = vexa_file_size(input);
  if (file_size != 0 && file_size < size) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    _vexa_report_error("error: %pB(%pA) section size (%#llx bytes) is larger than file size (%#llx bytes)", input,
                       section, static_cast<unsigned long long>(size), static_cast<unsigned long long>(file_size));
    return nullptr;
  }
  auto *buffer = static_cast<unsigned char *>(vexa_pool_alloc(input, size != 0 ? size : 1));
  if (buffer == nullptr) return nullptr;
  if (size != 0 && !vexa_section_fetch_contents(input, section, buffer, 0, size)) {
    vexa_pool_release(input, buffer);
    return nullptr;
  }
  data->this_hdr.contents = buffer;
  return buffer;
}

enum class relax_step { none, call, lui, pc, tls, remove, align };

// The first pass's step for a record type, by whether the output is position independent:
// every record of every section is asked once a call that walks them all (and once more by
// the pruning), so the answer is read from a table rather than worked out case by case.
// No type the first pass relaxes is 64 or above.
struct first_pass_steps {
  relax_step by_type[2][64];
};
constexpr first_pass_steps make_first_pass_steps() {
  first_pass_steps t{};
  for (int pic = 0; pic < 2; pic++) {
    relax_step *row = t.by_type[pic];
    row[R_RISCV_CALL] = row[R_RISCV_CALL_PLT] = relax_step::call;
    row[R_RISCV_HI20] = row[R_RISCV_LO12_I] = row[R_RISCV_LO12_S] = relax_step::lui;
    const relax_step pc = pic != 0 ? relax_step::none : relax_step::pc;
    row[R_RISCV_PCREL_HI20] = row[R_RISCV_PCREL_LO12_I] = row[R_RISCV_PCREL_LO12_S] = pc;
    row[R_RISCV_TPREL_HI20] = row[R_RISCV_TPREL_LO12_I] = row[R_RISCV_TPREL_LO12_S] = row[R_RISCV_TPREL_ADD] =
        relax_step::tls;
  }
  return t;
}
constexpr first_pass_steps kFirstPassSteps = make_first_pass_steps();
static_assert(R_RISCV_TPREL_ADD < 64 && R_RISCV_CALL_PLT < 64 && R_RISCV_PCREL_LO12_S < 64 &&
                  R_RISCV_TPREL_LO12_S < 64,
              "the first pass's types fit its table");

relax_step step_for(uint32_t type, int pass, bool pic) {
  switch (pass) {
  case 0: return type < 64 ? kFirstPassSteps.by_type[pic ? 1 : 0][type] : relax_step::none;
  case 1: return type == R_RISCV_DELETE ? relax_step::remove : relax_step::none;
  case 2: return type == R_RISCV_ALIGN ? relax_step::align : relax_step::none;
  default: return relax_step::none;
  }
}

// A target in a mergeable section, found through the merge tables once for a record:
// neither the tables nor the symbols of other sections change while the code is relaxed.
// It holds while the record's symbol, addend and symbol value stay what they were.
struct riscv_merged_target {
  uint64_t index;  // of the record
  uint64_t info;
  int64_t addend;
  uint64_t value;
  uint64_t offset;  // in `section`, the addend counted
  vexa_section *section;
};

// A marked pair of the first pass that a call left as it was because its target lay far
// out of the reach of the shorter form: a call whose distance no JAL spans, or a
// pc-relative high part whose target lies far from zero and from the global pointer.
// Within the pass sections only shrink, so a place of a section moves from where it was
// then by at most the bytes its section lost since and by how far the section moved. A
// later call that finds those bounds still short of the reach knows that the pair's steps
// would leave it again, without asking its symbol (such a step changes nothing and leaves
// no note).
struct riscv_far_pair {
  uint32_t index;  // of the pair's first record
  bool call;       // else a pc-relative high part
  bool plt;        // see `entry`
  // The global symbol the pair names, or null for a local one, and what of it gave the
  // target: its value in the target's section, or its PLT entry's offset (`plt`). A
  // local symbol moves only with its section's deletions; a global one may be given a
  // place anew (a script's assignment), which is looked at each time.
  const elf_link_entry *entry;
  uint64_t value;
  const vexa_section *target_section;
  uint64_t target_section_address;
  uint64_t target_section_size;
  uint64_t section_address;
  uint64_t section_size;  // what was left of the section then
  uint64_t base;          // the call's place, or the global pointer
  // What the pair's distance and target allow the moves, taken when the pair was left
  // (`far_limits`): it stays out of reach while the bound on how far its two ends moved
  // stays below `slack` and its target moved less than `zero_limit`.
  uint64_t slack;
  uint64_t zero_limit;
};

constexpr uint64_t kFarBoundLimit = uint64_t{1} << 40;
// How many pairs ahead their records and their targets' sections are asked for.
constexpr size_t kFarAhead = 8;

// Asks for what the test of a far pair reads: where its target's section lies and how
// long it is, and what its global symbol holds.
inline void prefetch_far(const riscv_far_pair &p) {
  __builtin_prefetch(&p.target_section->size);
  __builtin_prefetch(&p.target_section->out_section);
  if (p.entry != nullptr) {
    __builtin_prefetch(&p.entry->base.u.def.value);
    __builtin_prefetch(&p.entry->plt_info.offset);
  }
}

uint64_t distance_between(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// Whether the global symbol of a pair still gives its target from where it gave it then, or
// from a place of the same section within the bytes the section lost since.
bool entry_still_placed(const riscv_far_pair &p, uint64_t target_section_size) {
  const elf_link_entry *e = p.entry;
  if (e == nullptr) return true;
  if (p.plt) return e->plt_info.offset == p.value;
  if (e->base.state != LINK_DEFINED && e->base.state != LINK_DEFINED_WEAK) return false;
  if (e->base.u.def.section != p.target_section) return false;
  const uint64_t value = e->base.u.def.value;
  return value <= p.value && p.value - value <= p.target_section_size - target_section_size;
}

// Whether a pair from `base` (the call's place or the global pointer) to `target` lies
// beyond the step's reach, and how far its ends may move while it stays so: with the ends
// moved by at most `bound` bytes in all, and the target by at most `target_moved` of
// them, the pair stays out of reach while bound < *slack and target_moved < *zero_limit.
// The target stays clear of the first 2 KiB (a call there becomes JALR from x0, a high
// part there is in reach of x0) and the distance keeps its sign.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool far_limits(uint64_t target, uint64_t base, bool call, bool pic, uint64_t *slack, uint64_t *zero_limit) {
  const bool near_zero_matters = !call || !pic;
  if (near_zero_matters && (target < 0x800 || target > uint64_t{1} << 62)) return false;
  const auto distance = static_cast<int64_t>(target - base);
  if (distance > (int64_t{1} << 62) || distance < -(int64_t{1} << 62)) return false;
  // Beyond the reach above (distance - bound > above) or below (distance + bound < -below).
  const int64_t above = call ? (int64_t{1} << 20) - 2 : 2047;
  const int64_t below = call ? int64_t{1} << 20 : 2048;
  if (distance > above) {
    *slack = static_cast<uint64_t>(distance - above);
  } else if (distance < -below) {
    *slack = static_cast<uint64_t>(-below - distance);
  } else {
    return false;
  }
  // target >= 0x800 + target_moved.
  *zero_limit = near_zero_matters ? target - 0x7ff : ~uint64_t{0};
  return true;
}

// Whether the pair is still beyond the step's reach now: the addresses and the remaining
// sizes of both sections and the global pointer now, against those of the pair's last test.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline bool still_far(const riscv_far_pair &p, uint64_t target_section_address, uint64_t target_section_size,
                      uint64_t section_address, uint64_t section_size, uint64_t gp, uint64_t *room,
                      uint64_t *zero_room) {
  if (target_section_size > p.target_section_size || section_size > p.section_size) return false;
  const uint64_t target_moved = distance_between(target_section_address, p.target_section_address) +
                                (p.target_section_size - target_section_size);
  const uint64_t base_moved =
      p.call ? distance_between(section_address, p.section_address) + (p.section_size - section_size)
             : distance_between(gp, p.base);
  if ((target_moved | base_moved) >= kFarBoundLimit || target_moved >= p.zero_limit) return false;
  if (target_moved + base_moved >= p.slack) return false;
  // What is left of the pair's reach for the moves from now on.
  *room = p.slack - (target_moved + base_moved);
  *zero_room = p.zero_limit - target_moved;
  return true;
}

// What a call of the first pass that changed nothing leaves for the later calls, when
// every pair it looked at was far out of reach or a pc-relative low part of a high part
// in the section itself. While no pair comes within reach, a later call would change
// nothing either: its far pairs would all be left (no step runs, so no note is made), and
// each low part would meet no note of its high part. The later call passes over the
// section while the moves since bound it from that: every input section's address moved by
// at most the link's layout clock (`layout_moved`) since the walk of this call began, and
// its size shrank by at most the bytes deleted since (sizes only shrink), so each target
// moved by at most their sum; the section itself and the global pointer are measured.
struct riscv_quiet_call {
  bool valid = false;
  bool high_parts = false;  // a far pair is measured from the global pointer
  bool globals = false;     // a far pair names a global symbol
  uint64_t room = 0;        // the least of the far pairs' reach left, over all moves
  uint64_t zero_room = 0;   // the least a target may move towards the first 2 KiB
  uint64_t moved = 0;       // `layout_moved_before` then
  uint64_t deleted = 0;     // the link's bytes deleted then
  uint64_t script_definitions = 0;
  uint64_t address = 0;     // the section's
  uint64_t size = 0;
  uint64_t gp = 0;
};

// What one section's relaxation calls keep from one call to the next.
struct riscv_section_relax_memo {
  // The first pass: the records that start a marked pair, once one call has looked at
  // every record. A record of a pair changes only into another kind the pass relaxes or
  // into one it leaves, no other record becomes one, so later calls look at these alone.
  bool pairs_known = false;
  std::vector<uint32_t> pairs;
  std::vector<riscv_merged_target> merged;  // in the order of the records
  // The deletions of the pass's calls that the section's contents, relocations and
  // local symbols have not followed yet, in the coordinates those still have. Each
  // call of the pass keeps the section's size and its global symbols (which other
  // sections and the script read) up to date; the rest moves once, in one sweep, when
  // a call finds the layout settled (it asks for no further call), where the calls
  // before moved everything in each: most of a big section's calls delete a few bytes.
  std::unique_ptr<riscv_deletion_sweep> pending;
  // The pairs the last call left because they lay far out of reach, in the order of
  // their records.
  std::vector<riscv_far_pair> far;
  // The deletion records the first pass made since the deletion pass last ran, which
  // that pass then visits alone (while the section is `kDeletesListedFlag`).
  std::vector<uint32_t> deletes;
  riscv_quiet_call quiet;
};

// The pc-relative pairs a call of the first pass met that no later call can relax, by
// the record that starts each, and the places of the high parts they name.
struct riscv_fixed_pairs {
  std::vector<std::pair<uint64_t, uint64_t>> his;      // (place, record) of a fixed high part
  std::vector<uint64_t> other_his;                      // places of the other high parts
  std::vector<std::pair<uint64_t, uint64_t>> los;       // (its high part's place, record)
};

} // namespace

struct riscv_relax_memo {
  using section_memos = std::unordered_map<const vexa_section *, riscv_section_relax_memo>;
  section_memos sections;
  // The entries of `sections` by the sections' serial numbers: every call of every pass
  // asks for its section's, and a search of the table costs more than the call's own
  // work for most sections.
  std::vector<section_memos::value_type *> by_serial;

  section_memos::value_type *find(const vexa_section *section) const {
    if (section->seq_id >= by_serial.size()) return nullptr;
    section_memos::value_type *entry = by_serial[section->seq_id];
    return entry != nullptr && entry->first == section ? entry : nullptr;
  }
  riscv_section_relax_memo *make(const vexa_section *section) {
    if (section_memos::value_type *entry = find(section)) return &entry->second;
    if (section->seq_id >= by_serial.size())
      by_serial.resize(std::max<size_t>(size_t{section->seq_id} + 1, by_serial.size() * 2), nullptr);
    section_memos::value_type &entry = *sections.try_emplace(section).first;
    by_serial[section->seq_id] = &entry;
    return &entry.second;
  }

  // The blocks of the inputs' lists of symbols by section, by input.
  std::unordered_map<const vexa *, std::unique_ptr<riscv_section_symbol[]>> symbol_lists;
  // The global pointer's entry, once there is one.
  const vexa_link_hash_entry *gp_entry = nullptr;
  // The bytes the relaxation calls of the link deleted so far, in all passes.
  uint64_t bytes_deleted = 0;

  // The alignments the relocation scan saw (no record becomes one), which the alignment
  // pass visits alone: the records' indexes of each section it listed, one run after
  // another, and the runs in the order of the sections' serial numbers (the scan meets
  // the sections in the order they were made). A section without a run is looked at
  // whole.
  struct align_run {
    const vexa_section *section;
    uint32_t serial;
    uint32_t count;
    size_t start;
  };
  std::vector<uint32_t> align_records;
  std::vector<align_run> align_runs;
  bool align_runs_sorted = true;

  // The section's run, or null.
  const align_run *aligns_of(const vexa_section *section) {
    if (!align_runs_sorted) {
      std::sort(align_runs.begin(), align_runs.end(),
                [](const align_run &a, const align_run &b) { return a.serial < b.serial; });
      align_runs_sorted = true;
    }
    auto it = std::lower_bound(align_runs.begin(), align_runs.end(), section->seq_id,
                               [](const align_run &r, uint32_t serial) { return r.serial < serial; });
    for (; it != align_runs.end() && it->serial == section->seq_id; ++it)
      if (it->section == section) return &*it;
    return nullptr;
  }

  // The far pairs of a section's first call, gathered here for each section in turn and
  // then copied to the section's own list at its length.
  std::vector<riscv_far_pair> first_far;
  // The same for the pairs a section's first call finds fixed.
  riscv_fixed_pairs first_fixed;
  // What a big section's call made these lists grow to goes when the call ends, so that
  // the lists hold no more than a small section's between calls.
  void trim_first_lists() {
    constexpr size_t kKept = size_t{1} << 20;  // bytes
    auto trim = [](auto &list) {
      if (list.capacity() * sizeof(list[0]) > kKept) std::remove_reference_t<decltype(list)>().swap(list);
    };
    trim(first_far);
    trim(first_fixed.his);
    trim(first_fixed.other_his);
    trim(first_fixed.los);
  }
};

void riscv_release_relax_memo(riscv_link_table *table) {
  if (table == nullptr) return;
  delete table->relax_memo;
  table->relax_memo = nullptr;
}

void riscv_elf_relax_done(vexa_link_info *info) {
  riscv_link_table *table = riscv_link_table_of(info);
  if (table == nullptr || table->relax_memo == nullptr) return;
  // Deletions still pending (none are, once the last pass has run) keep it all.
  for (const auto &[section, memo] : table->relax_memo->sections)
    if (memo.pending != nullptr) return;
  // Without the lists of pairs and deletion records, a later call looks at every record
  // again.
  for (const auto &[section, memo] : table->relax_memo->sections) {
    const_cast<vexa_section *>(section)->format_flags &= ~kNoPairsFlag;
    if (!memo.deletes.empty()) const_cast<vexa_section *>(section)->format_flags &= ~kDeletesListedFlag;
  }
  // The sections let go of their lists before the blocks go.
  for (const auto &[input, block] : table->relax_memo->symbol_lists)
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section)
      if ((s->format_flags & kMemoListsFlag) != 0) {
        s->relax_table = nullptr;
        s->num_relax = 0;
        s->format_flags &= ~kMemoListsFlag;
      }
  riscv_release_relax_memo(table);
}

namespace {

riscv_section_symbol *symbol_lists_block(riscv_link_table *table, vexa *input, uint64_t count) {
  if (table == nullptr || count > SIZE_MAX / sizeof(riscv_section_symbol)) return nullptr;
  try {
    if (table->relax_memo == nullptr) table->relax_memo = new riscv_relax_memo;
    auto &block = table->relax_memo->symbol_lists[input];
    // Every entry is written before it is read.
    block.reset(new riscv_section_symbol[static_cast<size_t>(count)]);
    return block.get();
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

const vexa_link_hash_entry *link_gp_entry(riscv_link_table *table, const vexa_link_info *info) {
  vexa_link_hash_table *links = info->link_table;
  if (links == nullptr) return nullptr;
  riscv_relax_memo *memo = table != nullptr ? table->relax_memo : nullptr;
  if (memo != nullptr && memo->gp_entry != nullptr) return memo->gp_entry;
  const vexa_link_hash_entry *entry = vexa_link_find_symbol(links, "__global_pointer$", false, false, true);
  if (memo != nullptr) memo->gp_entry = entry;
  return entry;
}

const vexa_link_hash_entry *gp_entry(riscv_relax_call *c) { return link_gp_entry(c->table, c->info); }

bool lists_in_memo(const riscv_link_table *table, const vexa *input) {
  return table != nullptr && table->relax_memo != nullptr && table->relax_memo->symbol_lists.count(input) != 0;
}

// The memo of a section for the first pass, made on first use; null without a table or
// when no memory is left for it (the calls then look at every record, as without one).
riscv_section_relax_memo *memo_for(riscv_link_table *table, const vexa_section *section, int pass) {
  if (table == nullptr) return nullptr;
  // The later passes make one call each and keep nothing. What the first pass kept stays
  // for its run in the next round of the layout (when the program headers grew): its
  // pairs are still the section's (the later passes change only records of other kinds),
  // and its far pairs still bound where their targets can be (the later passes only
  // delete bytes, as the first one does).
  if (pass != 0) return nullptr;
  try {
    if (table->relax_memo == nullptr) table->relax_memo = new riscv_relax_memo;
    return table->relax_memo->make(section);
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// The memo of a section, if one was made.
riscv_section_relax_memo *known_memo(riscv_link_table *table, const vexa_section *section) {
  if (table == nullptr || table->relax_memo == nullptr) return nullptr;
  auto *found = table->relax_memo->find(section);
  return found != nullptr ? &found->second : nullptr;
}

// Whether the section's call of the first pass, made now, would change nothing and leave
// its memo as it is, by what its last call left (see `riscv_quiet_call`).
bool passes_quietly(riscv_link_table *table, const vexa_section *section, const vexa_link_info *info) {
  // (Where one pass is all, the call that asks for no further one carries out what is
  // pending.)
  if (!info->layout_moves_counted || info->relax_passes <= 1) return false;
  const riscv_section_relax_memo *memo = known_memo(table, section);
  if (memo == nullptr || !memo->quiet.valid) return false;
  const riscv_quiet_call &q = memo->quiet;
  const uint64_t deleted = table->relax_memo->bytes_deleted;
  if (q.globals && q.script_definitions != info->script_definitions) return false;
  if (section->size > q.size || info->layout_moved < q.moved || deleted < q.deleted) return false;
  const uint64_t moved = info->layout_moved - q.moved;
  const uint64_t shrunk = deleted - q.deleted;
  uint64_t base = distance_between(output_address(section), q.address);
  const uint64_t gp_moved = q.high_parts ? distance_between(riscv_gp_entry_address(link_gp_entry(table, info)), q.gp) : 0;
  if ((moved | shrunk | base | gp_moved) >= kFarBoundLimit) return false;
  const uint64_t target = moved + shrunk;
  base += (q.size - section->size) + gp_moved;
  return target < q.zero_room && target + base < q.room;
}

// The memo of a section with pending deletions, or null.
riscv_section_relax_memo *held_memo(riscv_link_table *table, const vexa_section *section) {
  if (table == nullptr || table->relax_memo == nullptr) return nullptr;
  auto *found = table->relax_memo->find(section);
  return found != nullptr && found->second.pending != nullptr ? &found->second : nullptr;
}

// The pending deletions of a section of the link, or null.
const riscv_deletion_sweep *pending_of(const riscv_link_table *table, const vexa_section *section) {
  if ((section->format_flags & kPendingFlag) == 0 || table == nullptr || table->relax_memo == nullptr) return nullptr;
  auto *found = table->relax_memo->find(section);
  return found != nullptr ? found->second.pending.get() : nullptr;
}

// The size of a local symbol of a section with pending deletions, as the deletions
// carried out would leave it.
uint64_t pending_symbol_size(const riscv_deletion_sweep &pending, const elf_sym_entry &sym) {
  const uint64_t end = sym.st_value + sym.st_size;
  if (sym.st_size == 0 || end < sym.st_value || end > pending.size()) return sym.st_size;
  size_t hint = 0;
  return pending.symbol_value(end, &hint) - pending.symbol_value(sym.st_value, &hint);
}

// The section's contents, relocations and local symbols follow its pending deletions.
bool carry_out_pending(riscv_link_table *table, vexa *input, vexa_section *section, riscv_section_relax_memo *memo) {
  section->format_flags &= ~kPendingFlag;
  if (memo == nullptr || memo->pending == nullptr) return true;
  const std::unique_ptr<riscv_deletion_sweep> pending = std::move(memo->pending);
  elf_file_data *fd = elf_tdata(input);
  elf_section_data *data = elf_section_data_of(section);
  if (fd == nullptr || data == nullptr) return false;
  auto *locals = reinterpret_cast<elf_sym_entry *>(fd->symtab_hdr.contents);
  const uint64_t local_count = fd->symtab_hdr.sh_info;
  if (data->this_hdr.contents != nullptr) pending->move_contents(data->this_hdr.contents);
  if (data->relocs != nullptr) pending->move_offsets(data->relocs, section->num_relocs);
  uint64_t listed = 0;
  const riscv_section_symbol *list = section_symbols(table, input, section, locals, local_count, &listed);
  if (list == nullptr) return false;
  move_section_symbols(*pending, section, list, listed, locals, local_count, which_symbols::locals);
  return true;
}

// Leaves out of the first pass's pairs those no later call of the pass can change: a
// pair whose first record is now of a kind the pass leaves (a record of a pair changes
// only into another kind the pass relaxes or into one it leaves, and the second never
// back), and a pc-relative pair whose high part's target lies in code or mergeable
// data (the section of a record's symbol does not change while the code is relaxed,
// and such a high part stays) with the low parts that name that high part (a low part
// is relaxed only through a note of its high part, which such a high part never
// leaves). A place that another high part shares keeps all of them. Later calls
// would only pass over what is left out.
void prune_pairs(std::vector<uint32_t> *pairs, const elf_reloc_entry *relocs, uint64_t count,
                 const riscv_relax_call &c, riscv_fixed_pairs *fixed) {
  // The lists come in the order of the records, which is mostly that of their places:
  // each is sorted only when it is not yet.
  auto sort_once = [](auto &list) {
    if (!std::is_sorted(list.begin(), list.end())) std::sort(list.begin(), list.end());
  };
  // The records dropped, of high parts and of low parts, each list in order.
  std::vector<uint64_t> dropped_his;
  std::vector<uint64_t> dropped_los;
  if (!fixed->his.empty()) {
    sort_once(fixed->his);
    sort_once(fixed->other_his);
    // A fixed high part's place that no other high part shares is a fixed place: the
    // sorted lists are met in turn.
    std::vector<uint64_t> fixed_places;
    size_t other = 0;
    for (const auto &[place, record] : fixed->his) {
      while (other < fixed->other_his.size() && fixed->other_his[other] < place) ++other;
      if (other < fixed->other_his.size() && fixed->other_his[other] == place) continue;
      dropped_his.push_back(record);
      if (fixed_places.empty() || fixed_places.back() != place) fixed_places.push_back(place);
    }
    if (!fixed_places.empty()) {
      sort_once(fixed->los);
      size_t at = 0;
      for (const auto &[place, record] : fixed->los) {
        while (at < fixed_places.size() && fixed_places[at] < place) ++at;
        if (at < fixed_places.size() && fixed_places[at] == place) dropped_los.push_back(record);
      }
    }
    sort_once(dropped_his);
    sort_once(dropped_los);
  }
  // The pairs are in the order of their records: the dropped ones are met in turn (each
  // list read through its bounds, taken once: the pairs are written as they are read).
  struct dropped_list {
    const uint64_t *at;
    const uint64_t *end;
    bool met(uint64_t record) {
      while (at != end && *at < record) ++at;
      return at != end && *at == record;
    }
  };
  dropped_list his{dropped_his.data(), dropped_his.data() + dropped_his.size()};
  dropped_list los{dropped_los.data(), dropped_los.data() + dropped_los.size()};
  uint32_t *const list = pairs->data();
  const size_t listed = pairs->size();
  const bool pic = c.pic;
  size_t kept = 0;
  for (size_t k = 0; k < listed; k++) {
    const uint32_t at = list[k];
    bool drop;
    if (at >= count || step_for(type_of(c, relocs[at].r_info), 0, pic) == relax_step::none) {
      drop = at < count;
    } else {
      drop = his.met(at) || los.met(at);
    }
    if (!drop) list[kept++] = at;
  }
  pairs->resize(kept);
}

// Room for `count` pairs; false when there is no memory for it.
bool reserve_pairs(std::vector<uint32_t> *pairs, uint64_t count) {
  try {
    pairs->reserve(static_cast<size_t>(count));
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  } catch (const std::length_error &) {
    return false;
  }
}

// The end of a call that may leave deletions pending: the section's size and global
// symbols follow the call's deletions, the rest waits with the deletions of the calls
// before, until `settled`.
bool end_call(riscv_relax_call &c, riscv_section_relax_memo *memo, elf_sym_entry *locals, uint64_t local_count,
              bool settled) {
  if (!c.deletions.empty()) {
    uint64_t listed = 0;
    const riscv_section_symbol *list = section_symbols(c.table, c.input, c.section, locals, local_count, &listed);
    if (list == nullptr) return false;
    try {
      // Without deletions pending from before, the call's own are those the global symbols
      // follow: one sweep serves both.
      std::unique_ptr<riscv_deletion_sweep> merged;
      if (c.pending != nullptr) {
        const riscv_deletion_map &now = deletions_now(c);
        move_section_symbols(riscv_deletion_sweep(now.ranges(), now.size()), c.section, list, listed, locals,
                             local_count, which_symbols::globals);
        merged = std::make_unique<riscv_deletion_sweep>(*c.pending, c.deletions.ranges());
      } else {
        merged = std::make_unique<riscv_deletion_sweep>(c.deletions.ranges(), c.deletions.size());
        move_section_symbols(*merged, c.section, list, listed, locals, local_count, which_symbols::globals);
      }
      c.pending = nullptr;
      memo->pending = std::move(merged);
    } catch (const std::bad_alloc &) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    c.section->format_flags |= kPendingFlag;
    c.section->size = memo->pending->size() - memo->pending->total();
  }
  return !settled || carry_out_pending(c.table, c.input, c.section, memo);
}

} // namespace

// ---------------------------------------------------------------------------------------
// The driver
// ---------------------------------------------------------------------------------------

namespace {
// Whether any of the section's records is a relaxation mark, an alignment or a deletion:
// without one no pass changes the section (its records change only in its own passes).
// A section found to hold a relaxation mark is flagged so.
bool holds_relaxation(vexa *input, vexa_section *section, const elf_reloc_entry *relocs) {
  if ((section->format_flags & kMarkedFlag) != 0) return true;
  const bool records64 = output_is_64(input);
  bool found = false;
  for (uint64_t i = 0; i < section->num_relocs; i++) {
    const uint32_t type = record_type(records64, relocs[i].r_info);
    if (type == R_RISCV_RELAX) {
      section->format_flags |= kMarkedFlag;
      return true;
    }
    // Alignments and deletions change into empty records: they are no lasting mark.
    if (type == R_RISCV_ALIGN || type == R_RISCV_DELETE) found = true;
  }
  return found;
}
}  // namespace

void riscv_relax_note_scanned_relocs(vexa *, vexa_link_info *info, vexa_section *section,
                                     riscv_scanned_marks &&marks) {
  // The scan reads the records the calls would read, while they are in the cache: a
  // section it marks is never read by them, and the later passes of one it lists read
  // only the records they act on.
  if (marks.marked) section->format_flags |= kMarkedFlag;
  // Only the first pass makes a deletion record, and it clears the first flag when it
  // does, and lists the record (or clears the second).
  section->format_flags |= kNoDeleteFlag | kDeletesListedFlag;
  if (!marks.aligns_listed) return;
  if (marks.aligns.empty()) {
    section->format_flags |= kNoAlignFlag;
    if (!marks.marked) section->format_flags |= kNothingToRelaxFlag;
    return;
  }
  riscv_link_table *table = riscv_link_table_of(info);
  if (table == nullptr) return;
  try {
    if (table->relax_memo == nullptr) table->relax_memo = new riscv_relax_memo;
    riscv_relax_memo &memo = *table->relax_memo;
    const riscv_relax_memo::align_run run{section, section->seq_id, static_cast<uint32_t>(marks.aligns.size()),
                                          memo.align_records.size()};
    memo.align_records.insert(memo.align_records.end(), marks.aligns.begin(), marks.aligns.end());
    if (!memo.align_runs.empty() && memo.align_runs.back().serial > run.serial) memo.align_runs_sorted = false;
    try {
      memo.align_runs.push_back(run);
    } catch (const std::bad_alloc &) {
      memo.align_records.resize(run.start);
    }
  } catch (const std::bad_alloc &) {
  }
}

bool riscv_elf_relax_settled(const vexa_section *section, const vexa_link_info *info) {
  // The early returns of the driver below that hold for every later call: nothing is
  // pending (only a call that goes on to the section's records leaves something pending),
  // and the output, the section's records or the mark leave nothing to look at. A marked
  // section's call takes the output's largest alignment when no call has yet.
  if ((section->format_flags & kPendingFlag) != 0) return false;
  if (info->output_kind == LINK_OUTPUT_RELOCATABLE || (section->flags & RELOC) == 0 || section->num_relocs == 0)
    return true;
  if ((section->format_flags & kNothingToRelaxFlag) == 0) return false;
  const riscv_link_table *table = riscv_link_table_of(info);
  return table == nullptr || table->max_alignment != ~uint64_t{0};
}

bool riscv_elf_relax_input_section(vexa *input, vexa_section *section, vexa_link_info *info, bool *again) {
  *again = false;
  const int pass = info->relax_pass;
  // What the call deletes counts towards the link's bytes deleted (see `riscv_quiet_call`).
  struct deleted_count {
    riscv_link_table *table;
    const vexa_section *section;
    uint64_t size;
    ~deleted_count() {
      if (table != nullptr && table->relax_memo != nullptr && section->size < size)
        table->relax_memo->bytes_deleted += size - section->size;
    }
  } counted{riscv_link_table_of(info), section, section->size};
  // What the first pass left pending the call of a later pass carries out with its
  // own deletions, or at once where the call stops early.
  riscv_section_relax_memo *held = pass != 0 && (section->format_flags & kPendingFlag) != 0
                                       ? held_memo(riscv_link_table_of(info), section)
                                       : nullptr;
  auto leave = [&](bool result) {
    return held != nullptr ? carry_out_pending(riscv_link_table_of(info), input, section, held) && result : result;
  };
  // A first-pass call on a section whose list of pairs is empty would walk no record and
  // find nothing pending (the later passes still have their deletions and fill to do).
  if (pass == 0 && (section->format_flags & (kNoPairsFlag | kPendingFlag)) == kNoPairsFlag) return true;
  if (info->output_kind == LINK_OUTPUT_RELOCATABLE || (section->format_flags & kAlignHandledFlag) != 0 ||
      (section->flags & RELOC) == 0 || section->num_relocs == 0 || (pass == 0 && info->relax_state > 0) ||
      (pass == 1 && (section->format_flags & kNoDeleteFlag) != 0) ||
      (pass == 2 && (section->format_flags & kNoAlignFlag) != 0))
    return leave(true);
  // What the full call leaves behind: the output's largest alignment, taken once.
  auto take_max_alignment = [info] {
    riscv_link_table *table = riscv_link_table_of(info);
    if (table != nullptr && table->max_alignment == ~uint64_t{0}) table->max_alignment = output_max_alignment(info);
  };
  if ((section->format_flags & kNothingToRelaxFlag) != 0) {
    take_max_alignment();
    return leave(true);
  }
  if (pass == 0 && passes_quietly(counted.table, section, info)) return true;
  elf_file_data *fd = elf_tdata(input);
  elf_section_data *data = elf_section_data_of(section);
  if (fd == nullptr || data == nullptr) return leave(true);

  bool owned = false;
  elf_reloc_entry *relocs = section_relocs(input, section, info->keep_memory, &owned);
  if (relocs == nullptr) return leave(false);
  struct release_guard {
    elf_reloc_entry **relocs;
    bool *owned;
    ~release_guard() {
      if (*owned) std::free(*relocs);
    }
  } guard{&relocs, &owned};

  const elf_backend_data *ibed = elf_backend_of(input);
  // A section whose records hold no relaxation mark, alignment or deletion is marked
  // before the call's tables are made (where the relocation scan did not mark it).
  if (!holds_relaxation(input, section, relocs)) {
    section->format_flags |= kNothingToRelaxFlag;
    take_max_alignment();
    return leave(true);
  }
  riscv_relax_call c{input,
                     section,
                     info,
                     riscv_link_table_of(info),
                     nullptr,
                     ibed != nullptr && ibed->s->address_bits == 64,
                     info->output_handle != nullptr ? !output_is_64(info->output_handle)
                                                    : !(ibed != nullptr && ibed->s->address_bits == 64),
                     info->output_kind == LINK_OUTPUT_PIE || info->output_kind == LINK_OUTPUT_SHARED,
                     riscv_deletion_map(section->size),
                     riscv_pcgp_notes(section->size)};
  const uint64_t max_alignment = max_alignment_for(c);

  const uint64_t count = section->num_relocs;
  const uint64_t local_count = fd->symtab_hdr.sh_info;
  const uint64_t symbol_count =
      fd->symtab_hdr.sh_entsize != 0 ? fd->symtab_hdr.sh_size / fd->symtab_hdr.sh_entsize : 0;
  elf_sym_entry *locals = reinterpret_cast<elf_sym_entry *>(fd->symtab_hdr.contents);
  bool ok = true;

  // The first pass walks the pairs an earlier call found, when there was one; a call
  // that walks every record finds them.
  riscv_section_relax_memo *memo = memo_for(c.table, section, pass);
  if (pass == 0) held = memo;
  if (held != nullptr && held->pending != nullptr) {
    // The call works in the coordinates the section's contents, relocations and
    // local symbols still have.
    c.pending = held->pending.get();
    c.deletions = riscv_deletion_map(section->size, c.pending);
    c.now = riscv_deletion_map(section->size);
    c.notes = riscv_pcgp_notes(c.deletions.size());
  }
  const bool last_call = !(info->relax_passes > 1);
  const bool listed = memo != nullptr && memo->pairs_known;
  // What this call leaves for the later ones to pass over it: it stays possible while every
  // pair met is left far out of reach or is a low part that meets no note.
  if (memo != nullptr) memo->quiet.valid = false;
  bool quiet = memo != nullptr && pass == 0 && info->layout_moves_counted && !last_call;
  riscv_quiet_call summary;
  summary.room = ~uint64_t{0};
  summary.zero_room = ~uint64_t{0};
  // A far pair whose global symbol a script may give a place, or which a script or the
  // linker defines, is looked at each time.
  auto note_far = [&](const elf_link_entry *entry, bool call, uint64_t room, uint64_t zero_room) {
    if (room < summary.room) summary.room = room;
    if (zero_room < summary.zero_room) summary.zero_room = zero_room;
    if (!call) summary.high_parts = true;
    if (entry != nullptr) {
      summary.globals = true;
      if (entry->base.script_defined || entry->base.linker_defined || entry->section_bound_symbol) quiet = false;
    }
  };
  const std::vector<uint32_t> *pairs = listed ? &memo->pairs : nullptr;
  std::vector<uint32_t> found;
  bool finding = memo != nullptr && !listed && count <= UINT32_MAX;
  // A marked pair is two records: room for as many as the records can hold, taken once.
  if (finding) finding = reserve_pairs(&found, count / 2 + 1);
  bool saw_align = false;
  // A deletion record an earlier call made, which waits for the deletion pass (a call
  // whose link's memo went since lists the section's pairs again).
  bool saw_delete = false;
  // The call that looks at every record finds the pairs no later call can change; a
  // later call that changed records leaves out those that became of a kind the pass
  // leaves.
  riscv_fixed_pairs own_fixed;
  riscv_fixed_pairs &fixed = memo != nullptr ? c.table->relax_memo->first_fixed : own_fixed;
  fixed.his.clear();
  fixed.other_his.clear();
  fixed.los.clear();
  bool pruning = pass == 0 && finding;
  size_t merged_at = 0;
  // The records the call visits, in order, where it need not visit every one: the first
  // pass's pairs, or the alignments or deletion records of a later pass.
  const uint32_t *only = pairs != nullptr ? pairs->data() : nullptr;
  size_t only_count = pairs != nullptr ? pairs->size() : 0;
  bool visiting_list = pairs != nullptr;
  riscv_section_relax_memo *lists = nullptr;  // whose deletion records the call visits
  if (pass == 2 && c.table != nullptr && c.table->relax_memo != nullptr) {
    if (const riscv_relax_memo::align_run *run = c.table->relax_memo->aligns_of(section)) {
      only = c.table->relax_memo->align_records.data() + run->start;
      only_count = run->count;
      visiting_list = true;
    }
  } else if (pass == 1 && (section->format_flags & kDeletesListedFlag) != 0) {
    // No memo: the first pass made no deletion record (one without a memo clears the flag).
    lists = known_memo(c.table, section);
    if (lists != nullptr) {
      // Each call of the first pass adds its records in order, the calls in any order.
      if (!std::is_sorted(lists->deletes.begin(), lists->deletes.end()))
        std::sort(lists->deletes.begin(), lists->deletes.end());
      only = lists->deletes.data();
      only_count = lists->deletes.size();
    }
    visiting_list = true;
  }
  size_t k = 0;
  auto first = [&]() -> uint64_t { return visiting_list ? (only_count == 0 ? count : only[0]) : 0; };
  auto next = [&](uint64_t i) -> uint64_t {
    if (!visiting_list) return i + 1;
    return ++k < only_count ? only[k] : count;
  };
  // The pairs found far out of reach: the last call's, which this one may pass over, are
  // read at `far_at`; those found now are written over them from the front, and where
  // there is no room (more pairs far than before), set aside and merged in at the end.
  std::vector<riscv_far_pair> *far = memo != nullptr && pass == 0 ? &memo->far : nullptr;
  std::vector<riscv_far_pair> far_added;
  bool far_keep = far != nullptr;
  // A call that looks at every record reads no earlier list and makes the list anew.
  std::vector<riscv_far_pair> *first_far = nullptr;
  if (far != nullptr && !listed) {
    far->clear();
    first_far = &c.table->relax_memo->first_far;
    first_far->clear();
  }
  size_t far_at = 0;
  size_t far_kept = 0;
  auto keep_far = [&](const riscv_far_pair &p) {
    if (far_kept < far_at) {
      (*far)[far_kept++] = p;
      return;
    }
    try {
      if (first_far != nullptr) {
        first_far->push_back(p);
        return;
      }
      far_added.push_back(p);
    } catch (const std::bad_alloc &) {
      far_keep = false;
    }
  };
  const uint64_t own_address = output_address(section);
  // The section's own index among the input's headers, when its local symbols are read
  // (0 otherwise).
  uint32_t own_index = 0;
  if (locals != nullptr && data->this_index > 0 && static_cast<uint64_t>(data->this_index) < fd->section_count &&
      fd->section_headers[data->this_index] != nullptr && fd->section_headers[data->this_index]->section == section &&
      static_cast<uint64_t>(data->this_index) != ELF_INDEX_ABS)
    own_index = static_cast<uint32_t>(data->this_index);
  uint64_t i = first();
  for (; i < count && ok; i = next(i)) {
    // A pair the last call found far out of reach that is still so is left again. Its
    // records are as they were then (only the pair's own step changes them), so they are
    // not read. The far pairs met in a row are passed over in a loop of their own: no step
    // runs between them, so what their tests read of this section stays as it is.
    if (listed && far_keep) {
      riscv_far_pair *const fars = far->data();
      const size_t far_count = far->size();
      const uint64_t left = section->size - c.deletions.total();
      for (;;) {
        while (far_at < far_count && fars[far_at].index < i) ++far_at;
        if (far_at == far_count || fars[far_at].index != i) break;
        const riscv_far_pair &p = fars[far_at++];
        // The sections and symbols of the pairs ahead, asked for while this one is looked
        // at: they lie all over the heap.
        if (far_at + kFarAhead < far_count) prefetch_far(fars[far_at + kFarAhead]);
        if (!p.call) know_gp(&c);
        const uint64_t target_left = p.target_section == section ? left : p.target_section->size;
        // One that may have come within reach is looked at as any other pair.
        uint64_t room = 0;
        uint64_t zero_room = 0;
        if (!still_far(p, output_address(p.target_section), target_left, own_address, left, c.gp, &room,
                       &zero_room) ||
            !entry_still_placed(p, target_left))
          break;
        note_far(p.entry, p.call, room, zero_room);
        if (far_kept != far_at - 1) fars[far_kept] = p;
        ++far_kept;
        i = next(i);
        if (i >= count) break;
      }
      if (i >= count) break;
    }
    elf_reloc_entry *rel = &relocs[i];
    const uint32_t type = type_of(c, rel->r_info);
    const relax_step step = step_for(type, pass, c.pic);
    if (finding && type == R_RISCV_ALIGN) saw_align = true;
    if (finding && type == R_RISCV_DELETE) saw_delete = true;
    if (step == relax_step::none) continue;
    if (pass == 0) {
      if (i + 1 == count || type_of(c, relocs[i + 1].r_info) != R_RISCV_RELAX ||
          relocs[i + 1].r_offset != rel->r_offset)
        continue;
      if (finding) {
        try {
          found.push_back(static_cast<uint32_t>(i));
        } catch (const std::bad_alloc &) {
          finding = false;
        }
      }
      i++;
      // A pc-relative low part whose high part (named by a label of this section) met no
      // note in this call meets none now: the step would only note that its high part
      // stays, which is done here without asking for the rest of the record.
      if (listed && own_index != 0 && (type == R_RISCV_PCREL_LO12_I || type == R_RISCV_PCREL_LO12_S)) {
        const uint64_t index = symbol_of(c, rel->r_info);
        if (index != 0 && index < local_count && index < symbol_count) {
          const elf_sym_entry &sym = locals[index];
          if (sym.st_shndx == own_index && !c.notes.hi_at.contains(sym.st_value) &&
              c.deletions.intact(rel->r_offset, 4)) {
            c.notes.lo.insert(sym.st_value);
            continue;
          }
        }
      }
    }

    // From here on the section's relocations, contents and local symbols stay; only a pair
    // found far out of reach keeps the call quiet.
    const bool quiet_before = quiet;
    quiet = false;
    elf_reloc_entry *kept = keep_relocs(input, section, relocs, &owned);
    if (kept == nullptr) return false;
    relocs = kept;
    rel = &relocs[pass == 0 ? i - 1 : i];
    if (c.contents == nullptr) {
      c.contents = keep_contents(input, section);
      if (c.contents == nullptr) return false;
    }
    if (locals == nullptr && local_count != 0 && !vexa_elf_keep_local_symbols(input, &locals)) return false;

    // The symbol: its section, its value in that section and what is left of it
    // past the addend.
    const uint64_t index = symbol_of(c, rel->r_info);
    if (index >= symbol_count && index != 0) continue;
    vexa_section *symbol_section = nullptr;
    uint64_t value = 0;
    uint64_t raw_value = 0;
    uint64_t reserve = 0;
    bool undefined_weak = false;
    const uint64_t addend = static_cast<uint64_t>(rel->r_addend);
    const riscv_deletion_sweep *symbol_pending = nullptr;  // of a local symbol's section
    const elf_link_entry *named = nullptr;                 // the global symbol the record names
    bool named_plt = false;                                // whose PLT entry gave the target
    if (index == 0 || index < local_count) {
      const elf_sym_entry *sym = index < local_count && locals != nullptr ? &locals[index] : nullptr;
      if (sym == nullptr || sym->st_shndx == SHN_UNDEF) {
        symbol_section = section;
        raw_value = rel->r_offset;
        value = c.deletions.reloc_offset(rel->r_offset);
      } else {
        if (sym->st_shndx == ELF_INDEX_ABS) {
          symbol_section = vexa_abs_section;
        } else if (sym->st_shndx < fd->section_count && fd->section_headers[sym->st_shndx] != nullptr) {
          symbol_section = fd->section_headers[sym->st_shndx]->section;
        } else {
          // A damaged symbol table: the record cannot be relaxed; the link fails by this message,
          // given once, at the record's place in the file.
          if ((section->format_flags & kDamageReportedFlag) == 0)
            _vexa_report_error("%pB(%pA): error: the symbol of the relocation at offset %#llx is in section %u, "
                               "which the file does not have",
                               input, section, static_cast<unsigned long long>(rel->r_offset),
                               static_cast<unsigned>(sym->st_shndx));
          section->format_flags |= kDamageReportedFlag;
          c.reported = true;
        }
        if (symbol_section == nullptr) continue;
        raw_value = sym->st_value;
        if (symbol_section == section) {
          // A pc-relative low part names its high part's instruction by the place the
          // records give it; where the call's deletions put it is not asked for.
          value = step == relax_step::pc && (type == R_RISCV_PCREL_LO12_I || type == R_RISCV_PCREL_LO12_S)
                      ? raw_value
                      : c.deletions.symbol_value(raw_value);
        } else if (const riscv_deletion_sweep *other = pending_of(c.table, symbol_section); other != nullptr) {
          // A section of the same input whose local symbols wait for its deletions.
          size_t hint = 0;
          value = other->symbol_value(raw_value, &hint);
          symbol_pending = other;
        } else {
          value = raw_value;
        }
        if (symbol_section == section) symbol_pending = c.pending;
      }
      if (sym != nullptr) {
        const uint64_t size = symbol_pending != nullptr ? pending_symbol_size(*symbol_pending, *sym) : sym->st_size;
        reserve = addend > size ? 0 : size - addend;
      }
    } else {
      const uint64_t global = index - local_count;
      if (fd->sym_hashes == nullptr) continue;
      elf_link_entry *entry = fd->sym_hashes[global];
      if (entry == nullptr) continue;
      entry = elf_link_real_entry(entry);
      if (entry == nullptr) continue;
      undefined_weak = is_undefined_weak_entry(entry) && (step == relax_step::lui || step == relax_step::pc);
      if (c.pic && entry->plt_info.offset != ~uint64_t{0} && c.table != nullptr &&
          c.table->elf.plt_section != nullptr) {
        symbol_section = c.table->elf.plt_section;
        raw_value = value = entry->plt_info.offset;
        named = entry;
        named_plt = true;
      } else if (undefined_weak) {
        symbol_section = vexa_und_section;
        raw_value = value = 0;
      } else if ((entry->base.state == LINK_DEFINED || entry->base.state == LINK_DEFINED_WEAK) &&
                 entry->base.u.def.section != nullptr && entry->base.u.def.section->out_section != nullptr) {
        symbol_section = entry->base.u.def.section;
        raw_value = entry->base.u.def.value;
        named = entry;
        // Global symbols follow every call.
        value = symbol_section == section ? deletions_now(c).symbol_value(raw_value) : raw_value;
      } else {
        continue;
      }
      if (entry->elf_type != STT_FUNC)
        reserve = addend > entry->symbol_size ? 0 : entry->symbol_size - addend;
    }

    // The target address.
    uint64_t target;
    const bool through_merge =
        symbol_section->info_kind == SECTION_INFO_MERGE && (symbol_section->flags & MERGEABLE) != 0;
    if (through_merge) {
      const bool section_symbol = index != 0 && index < local_count && locals != nullptr &&
                                  (locals[index].st_info & 0xf) == STT_SECTION;
      // The record's index: the pass's pairs are looked at by their first record.
      const uint64_t at = pass == 0 ? i - 1 : i;
      riscv_merged_target *known = nullptr;
      if (memo != nullptr && symbol_section != section) {
        while (merged_at < memo->merged.size() && memo->merged[merged_at].index < at) ++merged_at;
        if (merged_at < memo->merged.size() && memo->merged[merged_at].index == at) known = &memo->merged[merged_at];
      }
      if (known != nullptr && known->info == rel->r_info && known->addend == rel->r_addend && known->value == value) {
        target = known->offset;
        symbol_section = known->section;
      } else {
        vexa_section *merged_section = symbol_section;
        void *merge_info = elf_section_data_of(symbol_section) != nullptr
                               ? elf_section_data_of(symbol_section)->sec_info
                               : nullptr;
        if (section_symbol) {
          target = _vexa_merged_section_offset(info->output_handle, &merged_section, merge_info, value + addend);
        } else {
          target = _vexa_merged_section_offset(info->output_handle, &merged_section, merge_info, value) + addend;
        }
        if (known != nullptr) {
          *known = {at, rel->r_info, rel->r_addend, value, target, merged_section};
        } else if (memo != nullptr && symbol_section != section && merged_at == memo->merged.size()) {
          try {
            memo->merged.push_back({at, rel->r_info, rel->r_addend, value, target, merged_section});
          } catch (const std::bad_alloc &) {
          }
        }
        symbol_section = merged_section;
      }
    } else {
      target = value + addend;
    }
    target += output_address(symbol_section);
    enum { not_far, far_call, far_high_part } left_far = not_far;
    // (A global symbol of the section itself moves with the call's deletions: such a pair
    // is looked at each time.)
    if (far_keep && (step == relax_step::call || type == R_RISCV_PCREL_HI20) && !through_merge &&
        symbol_section != nullptr && (named == nullptr || symbol_section != section) &&
        (named != nullptr || index < local_count || index == 0)) {
      // Far out of reach now: the step leaves the pair, and later calls may too.
      const bool call = step == relax_step::call;
      uint64_t base = 0;
      bool out_of_reach = false;
      uint64_t slack = 0;
      uint64_t zero_limit = 0;
      if (call) {
        base = own_address + c.deletions.reloc_offset(rel->r_offset);
        out_of_reach = far_limits(target, base, true, c.pic, &slack, &zero_limit);
      } else if (!undefined_weak && (symbol_section->flags & (MERGEABLE | CODE)) == 0 &&
                 c.deletions.intact(rel->r_offset, 4) &&
                 gp_window_alignment(&c, symbol_section, max_alignment) + reserve < kFarBoundLimit) {
        // (A sequence the call cannot take, and a window whose margin could wrap, are
        // looked at again each time.)
        base = c.gp;
        out_of_reach = far_limits(target, base, false, c.pic, &slack, &zero_limit);
      }
      if (out_of_reach) {
        left_far = call ? far_call : far_high_part;
        quiet = quiet_before;
        if (quiet) note_far(named, call, slack, zero_limit);
        const uint64_t left = section->size - c.deletions.total();
        keep_far(riscv_far_pair{static_cast<uint32_t>(i - 1), call, named_plt, named, raw_value, symbol_section,
                                output_address(symbol_section),
                                symbol_section == section ? left : symbol_section->size, own_address, left, base,
                                slack, zero_limit});
      }
    }

    bool step_again = false;
    c.pc_seen = riscv_relax_call::pc_outcome::other;
    // A pair just found far out of reach is one its step leaves as it is: the step is not
    // taken, and of a high part's only what it leaves for the pruning is noted.
    if (left_far == far_high_part) c.pc_seen = riscv_relax_call::pc_outcome::hi_other;
    switch (left_far != not_far ? relax_step::none : step) {
    case relax_step::call:
      ok = riscv_relax_call_pair(&c, symbol_section, rel, target, max_alignment, reserve, &step_again, undefined_weak);
      break;
    case relax_step::lui:
      ok = _vexa_riscv_relax_lui(&c, symbol_section, rel, target, max_alignment, reserve, &step_again, undefined_weak);
      break;
    case relax_step::pc:
      ok = _vexa_riscv_relax_pc(&c, symbol_section, rel, target, max_alignment, reserve, &step_again, undefined_weak,
                                raw_value);
      break;
    case relax_step::tls:
      ok = _vexa_riscv_relax_tls_le(&c, symbol_section, rel, target, max_alignment, reserve, &step_again,
                                    undefined_weak);
      break;
    case relax_step::remove:
      ok = riscv_relax_apply_delete(&c, symbol_section, rel, target, max_alignment, reserve, &step_again,
                                    undefined_weak);
      break;
    case relax_step::align:
      ok = riscv_relax_align_nops(&c, symbol_section, rel, target, max_alignment, reserve, &step_again,
                                  undefined_weak);
      break;
    case relax_step::none: break;
    }
    if (step_again) *again = true;
    if (step == relax_step::pc && (section->format_flags & kDeletesListedFlag) != 0 &&
        type_of(c, rel->r_info) == R_RISCV_DELETE) {
      bool listed_now = false;
      if (memo != nullptr) {
        try {
          memo->deletes.push_back(static_cast<uint32_t>(i - 1));
          listed_now = true;
        } catch (const std::bad_alloc &) {
        }
      }
      if (!listed_now) section->format_flags &= ~kDeletesListedFlag;
    }
    if (pruning && finding && c.pc_seen != riscv_relax_call::pc_outcome::other) {
      const uint64_t at = i - 1;
      try {
        if (c.pc_seen == riscv_relax_call::pc_outcome::hi_fixed)
          fixed.his.emplace_back(rel->r_offset, at);
        else if (c.pc_seen == riscv_relax_call::pc_outcome::hi_other)
          fixed.other_his.push_back(rel->r_offset);
        else
          fixed.los.emplace_back(c.pc_hi_offset, at);
      } catch (const std::bad_alloc &) {
        pruning = false;
      }
    }
  }

  if (far != nullptr) {
    far_keep = far_keep && ok && i >= count;
    // The call is a model for the later ones only where it changed nothing.
    if (quiet && far_keep && c.deletions.empty() && !c.made_delete && !c.reported && !*again && listed) {
      if (summary.high_parts) know_gp(&c);
      summary.valid = true;
      summary.moved = info->layout_moved_before;
      summary.deleted = c.table->relax_memo->bytes_deleted;
      summary.script_definitions = info->script_definitions;
      summary.address = own_address;
      summary.size = section->size;
      summary.gp = c.gp;
      memo->quiet = summary;
    }
    if (far_keep) {
      far->resize(far_kept);
      if (first_far != nullptr && !first_far->empty()) {
        try {
          far->assign(first_far->begin(), first_far->end());
        } catch (const std::bad_alloc &) {
          far_keep = false;
        }
      } else if (!far_added.empty()) {
        try {
          std::vector<riscv_far_pair> merged_far(far->size() + far_added.size());
          std::merge(far->begin(), far->end(), far_added.begin(), far_added.end(), merged_far.begin(),
                     [](const riscv_far_pair &a, const riscv_far_pair &b) { return a.index < b.index; });
          far->swap(merged_far);
        } catch (const std::bad_alloc &) {
          far_keep = false;
        }
      }
    }
    if (!far_keep) std::vector<riscv_far_pair>().swap(*far);
  }
  if (finding && ok && i >= count) {
    if (found.capacity() > found.size() + found.size() / 4) found.shrink_to_fit();
    memo->pairs = std::move(found);
    memo->pairs_known = true;
    if (!saw_align) section->format_flags |= kNoAlignFlag;
    if (!c.made_delete && !saw_delete) section->format_flags |= kNoDeleteFlag;
  }
  if (pass == 0 && memo != nullptr && (pruning || !c.deletions.empty() || c.made_delete) && ok && i >= count &&
      !c.reported && memo->pairs_known) {
    try {
      prune_pairs(&memo->pairs, relocs, count, c, &fixed);
    } catch (const std::bad_alloc &) {
    }
  }
  // The deletion records are all carried out now (the list stays as long as the memo does:
  // another round of the layout runs the passes again).
  if (lists != nullptr && ok && i >= count) lists->deletes.clear();
  if (memo != nullptr) c.table->relax_memo->trim_first_lists();
  if (pass == 0 && memo != nullptr && memo->pairs_known) {
    if (memo->pairs.empty() && ok)
      section->format_flags |= kNoPairsFlag;
    else
      section->format_flags &= ~kNoPairsFlag;
  }
  // Everything recorded so far moves, also when a later step failed: the
  // relocations changed by the earlier steps already describe the shorter code.
  if (held != nullptr) {
    // A call of the first pass that asks for no further call leaves everything carried out
    // unless a later pass follows (its call carries out what is left with its own).
    const bool settled = !ok || pass != 0 || (!*again && last_call);
    return end_call(c, held, locals, local_count, settled) && ok;
  }
  return apply_deletions(c, relocs, count, locals, local_count) && ok;
}
