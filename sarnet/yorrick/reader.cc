// The bounded ELF reader: every byte the displays see comes through
// read_file_data, which checks the request against the file's size before it
// allocates or reads anything, so a hostile count can neither exhaust memory
// nor reach past the end of the file.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <algorithm>
#include <vector>

#include <zlib.h>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_archive.h>
#include <elfhelp/elf_bytes.h>
#include <elfhelp/shown_text.h>
#include <ostrum/chars.h>
#include <ostrum/files.h>
#include <ostrum/host.h>

#include "yorrick.h"

// Decodes an ELF file's headers, segments, relocations, symbols, string tables and compressed
// sections into wide in-memory records, and formats names and values for the displays.
// open_elf_file starts the chain: it reads e_ident, then read_file_header sets class_is_32bit and
// the fetch_value and store_value pointers, and after that the section headers are read. The table
// readers choose field offsets and widths by that shared state, so no decoding may come before
// read_file_header, and the state describes the file whose header was read last. Readers hand back
// heap memory that the caller owns, while decimal_text and section_display_name return static
// buffers that later calls overwrite.
bool class_is_32bit = false;

namespace {

// One entry of a class's record layout: where a field sits and how wide it is.
struct field {
  unsigned offset, width;
};

// Decodes through fetch_value, so the result follows the byte order that read_file_header chose
// for the current file.
uint64_t get(const uint8_t *base, field f) { return fetch_value(base + f.offset, f.width); }

// These are sizes of records in the file, not of the in-memory structures, whose fields are
// widened to serve both classes. Bounds and strides must use these and never sizeof.
constexpr uint64_t kSectionHeaderSize32 = 40, kSectionHeaderSize64 = 64;
constexpr uint64_t kSegmentHeaderSize32 = 32, kSegmentHeaderSize64 = 56;

}  // namespace

// The four buffers are used in turn, so one message can hold up to four results at once;
// read_file_data passes two. A fifth call overwrites the first text, so a result must not be kept.
const char *decimal_text(uint64_t value) {
  static char buffers[4][64];
  static unsigned next = 0;
  char *text = buffers[next];
  next = (next + 1) % 4;
  std::snprintf(text, 64, "%" PRIu64, value);
  return text;
}

// A position above INT64_MAX would turn negative when cast to off_t, so it is refused before the
// cast.
bool seek_file(elf_file_view *file, uint64_t position) {
  if (position > static_cast<uint64_t>(INT64_MAX)) return false;
  return fseeko(file->stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

// With a null buffer the result is a fresh allocation that the caller must free; otherwise the
// caller's own buffer is filled and returned. A null reason silences the messages, which suits
// probing. The offset is relative to member_offset, so callers need not know where in the stream
// the ELF image begins.
void *read_file_data(void *buffer, elf_file_view *file, uint64_t offset, uint64_t size, uint64_t count,
                     const char *reason) {
  // An empty request gives null without a message, so a caller cannot tell an empty table from a
  // failed read by the result alone.
  if (size == 0 || count == 0) return nullptr;
  const uint64_t amount = size * count;
  // Dividing back detects a wrapped product: size 16 with count 2^60 + 1 gives amount 16, and 16 /
  // 16 is 1, not the count. UINT64_MAX is refused as well because the terminator's extra byte
  // would wrap the allocation size to 0.
  if (amount / size != count || amount == UINT64_MAX) {
    if (reason)
      elf_error("Size overflow prevents reading %s elements of size %s for %s\n", decimal_text(count),
                decimal_text(size), reason);
    return nullptr;
  }
  // Each subtraction is made only after the test before it has shown that it cannot go below zero,
  // so no sum can wrap. With a file size of 1000, member_offset 100 and offset 800, 100 bytes
  // remain, and an amount of 101 is refused.
  if (file->member_offset > file->file_size || offset > file->file_size - file->member_offset ||
      amount > file->file_size - file->member_offset - offset) {
    if (reason) elf_error("Reading %s bytes extends past end of file for %s\n", decimal_text(amount), reason);
    return nullptr;
  }
  if (!seek_file(file, file->member_offset + offset)) {
    if (reason) elf_error("Unable to seek to 0x%" PRIx64 " for %s\n", file->member_offset + offset, reason);
    return nullptr;
  }
  uint8_t *target = static_cast<uint8_t *>(buffer);
  if (target == nullptr) {
    // The amount fits the file, so it fits memory's size type on any host we
    // build for; the extra byte terminates a string table read this way.
    target = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(amount) + 1));
    if (target == nullptr) {
      if (reason) elf_error("Out of memory allocating %s bytes for %s\n", decimal_text(amount), reason);
      return nullptr;
    }
    target[amount] = 0;
  }
  if (std::fread(target, static_cast<size_t>(size), static_cast<size_t>(count), file->stream) != count) {
    if (reason) elf_error("Unable to read in %s bytes of %s\n", decimal_text(amount), reason);
    // Only memory allocated here is released; a buffer passed in still belongs to the caller,
    // though its contents may be partly overwritten.
    if (target != buffer) std::free(target);
    return nullptr;
  }
  return target;
}

// Expects e_ident to be filled already and the stream to stand just behind it at byte 16. The byte
// order has to be chosen first, since every later fetch_value call, including those for the
// section headers, depends on it.
bool read_file_header(elf_file_view *file) {
  elf_file_header &h = file->header;
  // Only the value 2 selects big-endian; any other data byte is read as little-endian. The class
  // byte below works alike, with anything but 2 taken as 32-bit.
  if (h.e_ident[5] == 2) {
    fetch_value = fetch_be_value;
    store_value = store_be_value;
  } else {
    fetch_value = fetch_le_value;
    store_value = store_le_value;
  }
  class_is_32bit = h.e_ident[4] != 2;
  // The whole header at its file offsets: e_ident, then the rest from e_type.
  uint8_t b[64];
  std::memcpy(b, h.e_ident, 16);
  // Together with the 16 identification bytes this makes the full header: 16 + 36 = 52 bytes for
  // the 32-bit class and 16 + 48 = 64 for the 64-bit class.
  const size_t need = class_is_32bit ? 36 : 48;
  if (std::fread(b + 16, 1, need, file->stream) != need) return false;
  h.e_type = static_cast<uint16_t>(fetch_value(b + 16, 2));
  h.e_machine = static_cast<uint16_t>(fetch_value(b + 18, 2));
  h.e_version = static_cast<uint32_t>(fetch_value(b + 20, 4));
  // The three address-sized fields are all that differs between the classes. They start at byte
  // 24, so e_shoff is at 32 or 40, and the fixed-width rest begins at p, which is 24 + 12 = 36 or
  // 24 + 24 = 48.
  const unsigned w = class_is_32bit ? 4 : 8;
  h.e_entry = fetch_value(b + 24, w);
  h.e_phoff = fetch_value(b + 24 + w, w);
  h.e_shoff = fetch_value(b + 24 + 2 * w, w);
  const unsigned p = 24 + 3 * w;
  h.e_flags = static_cast<uint32_t>(fetch_value(b + p, 4));
  h.e_ehsize = static_cast<uint32_t>(fetch_value(b + p + 4, 2));
  h.e_phentsize = static_cast<uint32_t>(fetch_value(b + p + 6, 2));
  h.e_phnum = static_cast<uint32_t>(fetch_value(b + p + 8, 2));
  h.e_shentsize = static_cast<uint32_t>(fetch_value(b + p + 10, 2));
  h.e_shnum = static_cast<uint32_t>(fetch_value(b + p + 12, 2));
  h.e_shstrndx = static_cast<uint32_t>(fetch_value(b + p + 14, 2));
  // Section header 0 may hold the real counts; its failure is not an error.
  if (h.e_shoff != 0) read_section_headers(file, true);
  return true;
}

// With probe set, only entry 0 is read and problems stay silent. file->sections then holds a
// single entry whatever e_shnum says, so it must not be indexed by e_shnum until a full read has
// replaced it.
bool read_section_headers(elf_file_view *file, bool probe) {
  const uint64_t size = file->header.e_shentsize;
  const uint64_t count = probe ? 1 : file->header.e_shnum;
  const uint64_t standard = class_is_32bit ? kSectionHeaderSize32 : kSectionHeaderSize64;
  if (size == 0 || count == 0) return false;
  // Entries shorter than the standard record would make the decoder read past each one. Longer
  // entries are accepted, because the loop steps by e_shentsize and ignores the extra bytes.
  if (size < standard) {
    if (!probe) elf_error("The e_shentsize field in the ELF header is less than the size of an ELF section header\n");
    return false;
  }
  if (size > standard && !probe)
    elf_warn("The e_shentsize field in the ELF header is larger than the size of an ELF section header\n");
  uint8_t *raw = static_cast<uint8_t *>(
      read_file_data(nullptr, file, file->header.e_shoff, size, count, probe ? nullptr : "section headers"));
  if (raw == nullptr) return false;
  auto *headers = static_cast<elf_section_header *>(std::calloc(count, sizeof(elf_section_header)));
  if (headers == nullptr) {
    if (!probe) elf_error("Out of memory reading %u section headers\n", static_cast<unsigned>(count));
    std::free(raw);
    return false;
  }
  // Both tables list the fields in the order they are assigned below, so f[n] names the same field
  // in either class. In the 64-bit layout flags, address, offset, size, alignment and entry size
  // grow to 8 bytes, while the link and info fields stay at 4.
  static constexpr field f32[] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4}, {36, 4}};
  static constexpr field f64[] = {{0, 4}, {4, 4}, {8, 8}, {16, 8}, {24, 8}, {32, 8}, {40, 4}, {44, 4}, {48, 8}, {56, 8}};
  const field *f = class_is_32bit ? f32 : f64;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t *e = raw + i * size;
    elf_section_header &s = headers[i];
    s.sh_name = static_cast<uint32_t>(get(e, f[0]));
    s.sh_type = static_cast<uint32_t>(get(e, f[1]));
    s.sh_flags = get(e, f[2]);
    s.sh_addr = get(e, f[3]);
    s.sh_offset = get(e, f[4]);
    s.sh_size = get(e, f[5]);
    s.sh_link = static_cast<uint32_t>(get(e, f[6]));
    s.sh_info = static_cast<uint32_t>(get(e, f[7]));
    s.sh_addralign = get(e, f[8]);
    s.sh_entsize = get(e, f[9]);
  }
  std::free(raw);
  // The old array is dropped only once the new one is complete, so a failed read leaves the view
  // as it was. After success, pointers into the earlier array are no longer valid.
  std::free(file->sections);
  file->sections = headers;
  if (!probe) {
    for (uint64_t i = 0; i < count; ++i) {
      // An out of range link is reported but kept as read, so code that follows sh_link must
      // compare it with e_shnum itself, as read_symbols_and_strings does.
      if (headers[i].sh_link >= count)
        elf_warn("Section %u has an out of range sh_link value of %u\n", static_cast<unsigned>(i), headers[i].sh_link);
      // Flag 0x40 is SHF_INFO_LINK, which says that sh_info holds a section index. Without it
      // sh_info can carry other data, and a large value there is no cause for a warning.
      if ((headers[i].sh_flags & 0x40) != 0 && headers[i].sh_info >= count)
        elf_warn("Section %u has an out of range sh_info value of %u\n", static_cast<unsigned>(i), headers[i].sh_info);
    }
  }
  return true;
}

bool read_segment_headers(elf_file_view *file) {
  const elf_file_header &h = file->header;
  const uint64_t standard = class_is_32bit ? kSegmentHeaderSize32 : kSegmentHeaderSize64;
  // Widening e_phnum to 64 bits keeps the product from wrapping. The test uses the standard entry
  // size, so an impossible count is reported before e_phentsize is looked at.
  if (uint64_t{h.e_phnum} * standard >= file->file_size) {
    elf_error("Too many program headers - %#x - the file is not that big\n", h.e_phnum);
    return false;
  }
  // A file without program headers is ordinary, so this returns false with no message and leaves
  // any comment on it to the caller.
  if (h.e_phentsize == 0 || h.e_phnum == 0) return false;
  if (h.e_phentsize < standard) {
    elf_error("The e_phentsize field in the ELF header is less than the size of an ELF program header\n");
    return false;
  }
  if (h.e_phentsize > standard)
    elf_warn("The e_phentsize field in the ELF header is larger than the size of an ELF program header\n");
  uint8_t *raw = static_cast<uint8_t *>(
      read_file_data(nullptr, file, h.e_phoff, h.e_phentsize, h.e_phnum, "program headers"));
  if (raw == nullptr) return false;
  auto *segments = static_cast<elf_segment_header *>(std::calloc(h.e_phnum, sizeof(elf_segment_header)));
  if (segments == nullptr) {
    elf_error("Out of memory reading %u program headers\n", h.e_phnum);
    std::free(raw);
    return false;
  }
  for (uint64_t i = 0; i < h.e_phnum; ++i) {
    const uint8_t *e = raw + i * h.e_phentsize;
    elf_segment_header &p = segments[i];
    // The classes differ in order as well as width: p_flags follows p_type in the 64-bit record,
    // but sits between p_memsz and p_align in the 32-bit one.
    if (class_is_32bit) {
      p.p_type = static_cast<uint32_t>(fetch_value(e, 4));
      p.p_offset = fetch_value(e + 4, 4);
      p.p_vaddr = fetch_value(e + 8, 4);
      p.p_paddr = fetch_value(e + 12, 4);
      p.p_filesz = fetch_value(e + 16, 4);
      p.p_memsz = fetch_value(e + 20, 4);
      p.p_flags = static_cast<uint32_t>(fetch_value(e + 24, 4));
      p.p_align = fetch_value(e + 28, 4);
    } else {
      p.p_type = static_cast<uint32_t>(fetch_value(e, 4));
      p.p_flags = static_cast<uint32_t>(fetch_value(e + 4, 4));
      p.p_offset = fetch_value(e + 8, 8);
      p.p_vaddr = fetch_value(e + 16, 8);
      p.p_paddr = fetch_value(e + 24, 8);
      p.p_filesz = fetch_value(e + 32, 8);
      p.p_memsz = fetch_value(e + 40, 8);
      p.p_align = fetch_value(e + 48, 8);
    }
  }
  std::free(raw);
  // This drops the load index together with the old array. A new array could be allocated at the
  // old address, and find_load_offset, which compares pointers, would then take a stale index for
  // a current one.
  free_segments(file);
  file->segments = segments;
  return true;
}

// A file may hold 65535 program headers and some displays look up an
// address per symbol, so the PT_LOAD segments are indexed once. A segment
// holds a range when its rounded start is at or below the range's start and
// its file end at or above the range's end; of those, the first in table
// order answers. Sorted by start, the candidates for an address are a
// prefix; a persistent tree over the distinct ends keeps, for every prefix,
// the first table index at each end, so one descent finds the first
// candidate whose end is high enough.
struct load_segment_index {
  // A node is not changed once it is in the vector. Each root can therefore share the untouched
  // subtrees of the roots before it, and children are vector positions because the vector may move
  // as it grows.
  struct node {
    uint32_t left, right;  // children; node 0 is the empty tree
    uint32_t first;        // the lowest table index below, or none
  };
  static constexpr uint32_t none = UINT32_MAX;
  const elf_segment_header *segments = nullptr;  // what the index was made from
  uint32_t count = 0;
  std::vector<uint64_t> starts;  // rounded starts, ascending
  std::vector<uint64_t> ends;    // distinct file ends, ascending
  std::vector<node> nodes;
  std::vector<uint32_t> roots;   // roots[k]: the first k segments by start

  // Adds a table index at end_rank by copying the nodes on the path to that leaf and returns the
  // new top node. The node covers ranks from low up to but not including high. With four distinct
  // ends each insertion adds three nodes, for ranges of 4, 2 and 1 ranks, and the older roots
  // still see their own tree.
  uint32_t insert(uint32_t from, size_t low, size_t high, size_t end_rank, uint32_t index) {
    // This must be a copy and not a reference, since the recursive calls append to nodes and may
    // move its storage.
    node copy = nodes[from];
    copy.first = std::min(copy.first, index);
    if (high - low > 1) {
      size_t middle = low + (high - low) / 2;
      if (end_rank < middle) copy.left = insert(copy.left, low, middle, end_rank, index);
      else copy.right = insert(copy.right, middle, high, end_rank, index);
    }
    nodes.push_back(copy);
    return static_cast<uint32_t>(nodes.size() - 1);
  }

  // The lowest table index among ends of rank at least `from_rank`.
  uint32_t first_from(uint32_t at, size_t low, size_t high, size_t from_rank) const {
    // A subtree that is empty, or whose ranks all lie below from_rank, offers no candidate. One
    // entirely at or above from_rank answers from its stored minimum, so only the single
    // straddling child is searched further and the work grows with the tree's depth.
    if (at == 0 || high <= from_rank) return none;
    if (low >= from_rank) return nodes[at].first;
    size_t middle = low + (high - low) / 2;
    return std::min(first_from(nodes[at].left, low, middle, from_rank),
                    first_from(nodes[at].right, middle, high, from_rank));
  }
};

namespace {

// Rounds the address down to the alignment: p_vaddr 0x400e10 with p_align 0x1000 gives 0x400000.
// An alignment of 1 leaves the address as it is, and 0 makes the mask zero and so the start 0.
uint64_t rounded_start(const elf_segment_header &p) { return p.p_vaddr & ~(p.p_align - 1); }
uint64_t file_end(const elf_segment_header &p) { return p.p_vaddr + p.p_filesz; }

// Builds the index from the current segment array in three steps: collect the PT_LOAD entries,
// rank their distinct file ends, then insert the entries in order of start. The ranks must be
// final before the first insertion, because the tree's shape depends on the number of ends.
void make_load_index(elf_file_view *file) {
  delete file->load_index;
  auto *index = new load_segment_index;
  index->segments = file->segments;
  index->count = file->header.e_phnum;
  std::vector<uint32_t> loads;
  for (uint32_t i = 0; i < index->count; ++i) {
    const elf_segment_header &p = file->segments[i];
    if (p.p_type != 1) continue;
    loads.push_back(i);
    index->ends.push_back(file_end(p));
  }
  std::stable_sort(loads.begin(), loads.end(), [file](uint32_t a, uint32_t b) {
    return rounded_start(file->segments[a]) < rounded_start(file->segments[b]);
  });
  std::sort(index->ends.begin(), index->ends.end());
  index->ends.erase(std::unique(index->ends.begin(), index->ends.end()), index->ends.end());
  // Node 0 stands for the empty tree and names itself as both children, so insert can descend
  // through it to any depth. roots[0] refers to it and answers for an address below every start.
  index->nodes.push_back({0, 0, load_segment_index::none});
  index->roots.push_back(0);
  for (uint32_t i : loads) {
    const elf_segment_header &p = file->segments[i];
    index->starts.push_back(rounded_start(p));
    // The end is known to be in the list, so lower_bound finds its exact rank. Segments with equal
    // ends share one leaf, where the minimum keeps the lowest table index.
    size_t rank = static_cast<size_t>(std::lower_bound(index->ends.begin(), index->ends.end(), file_end(p)) -
                                      index->ends.begin());
    index->roots.push_back(index->insert(index->roots.back(), 0, index->ends.size(), rank, i));
  }
  file->load_index = index;
}

}  // namespace

void free_segments(elf_file_view *file) {
  std::free(file->segments);
  file->segments = nullptr;
  delete file->load_index;
  file->load_index = nullptr;
}

// Returns false and leaves *offset alone when no PT_LOAD segment holds the range. As an example,
// take table entry 0 covering 0x1000 to 0x1800 and entry 1 covering 0 to 0x3000. For address
// 0x1100 and size 0x1000 both starts qualify, the end 0x2100 has rank 1 among the two ends, and
// entry 1 is found.
bool find_load_offset(elf_file_view *file, uint64_t address, uint64_t size, uint64_t *offset) {
  if (file->segments == nullptr) return false;
  const load_segment_index *index = file->load_index;
  // The index is built on first use and again if the segment array or its count has changed since.
  if (index == nullptr || index->segments != file->segments || index->count != file->header.e_phnum) {
    make_load_index(file);
    index = file->load_index;
  }
  // The same unsigned arithmetic as the segment's own fields give.
  const uint64_t end = address + size;
  // upper_bound counts the starts at or below the address, and that count is also the number of
  // the root that holds exactly those segments.
  size_t candidates = static_cast<size_t>(std::upper_bound(index->starts.begin(), index->starts.end(), address) -
                                          index->starts.begin());
  size_t from_rank = static_cast<size_t>(std::lower_bound(index->ends.begin(), index->ends.end(), end) -
                                         index->ends.begin());
  uint32_t found = index->first_from(index->roots[candidates], 0, index->ends.size(), from_rank);
  if (found == load_segment_index::none) return false;
  // An address between the rounded start and p_vaddr also works, because the unsigned difference
  // wraps and adding p_offset brings it back. With p_vaddr 0x401e10 and p_offset 0x1e10, address
  // 0x401000 gives offset 0x1000.
  const elf_segment_header &p = file->segments[found];
  *offset = address - p.p_vaddr + p.p_offset;
  return true;
}

// Loads the program headers if they are not there yet. When no translation is possible it warns
// and returns the address unchanged, so the result is not proof of a valid file offset.
uint64_t virtual_to_file_offset(elf_file_view *file, uint64_t address, uint64_t size) {
  if (file->segments == nullptr && !read_segment_headers(file)) {
    elf_warn("Cannot interpret virtual addresses without program headers.\n");
    return address;
  }
  uint64_t offset = 0;
  if (find_load_offset(file, address, size, &offset)) return offset;
  elf_warn("Virtual address 0x%" PRIx64 " not located in any PT_LOAD segment.\n", address);
  return address;
}

namespace {

// Shared by the REL and RELA readers. The outputs are written only on success, and the caller then
// owns the array.
bool read_reloc_entries(elf_file_view *file, uint64_t offset, uint64_t size, elf_reloc **entries,
                        uint64_t *count, bool with_addend) {
  const unsigned word = class_is_32bit ? 4 : 8;
  const uint64_t entry_size = word * (with_addend ? 3 : 2);
  uint8_t *raw = static_cast<uint8_t *>(
      read_file_data(nullptr, file, offset, 1, size, class_is_32bit ? "32-bit relocation data" : "64-bit relocation data"));
  if (raw == nullptr) return false;
  // A trailing partial entry is dropped: 100 bytes of 64-bit RELA data give four entries of 24
  // bytes and leave 4 unused. Data shorter than one entry succeeds with a count of 0, and the
  // allocation of at least one element keeps the pointer non-null.
  const uint64_t n = size / entry_size;
  auto *relocs = static_cast<elf_reloc *>(alloc_array_or_null(n != 0 ? n : 1, sizeof(elf_reloc)));
  if (relocs == nullptr) {
    elf_error("out of memory parsing relocs\n");
    std::free(raw);
    return false;
  }
  const bool mips64el = !class_is_32bit && file->header.e_machine == 8 && file->header.e_ident[5] != 2;
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t *e = raw + i * entry_size;
    elf_reloc &r = relocs[i];
    r.r_offset = fetch_value(e, word);
    r.r_info = fetch_value(e + word, word);
    r.r_addend = with_addend ? fetch_signed_value(e + 2 * word, word) : 0;
    if (mips64el) {
      // The MIPS64 little-endian layout: a 32-bit symbol, then one byte each
      // of ssym, type3, type2 and type.
      const uint64_t low = r.r_info & 0xffffffff, high = r.r_info >> 32;
      // Reverses the four bytes of the upper word so that r_info has the usual form, symbol above
      // type. Symbol 5 with type 3 is first read as 0x0300000000000005; low is 5, high is
      // 0x03000000, swapped becomes 3, and the result is 0x0000000500000003.
      const uint64_t swapped = ((high & 0xff) << 24) | ((high & 0xff00) << 8) | ((high >> 8) & 0xff00) | (high >> 24);
      r.r_info = (low << 32) | swapped;
    }
  }
  std::free(raw);
  *entries = relocs;
  *count = n;
  return true;
}

}  // namespace

bool read_rel_entries(elf_file_view *file, uint64_t offset, uint64_t size, elf_reloc **entries, uint64_t *count) {
  return read_reloc_entries(file, offset, size, entries, count, false);
}

bool read_rela_entries(elf_file_view *file, uint64_t offset, uint64_t size, elf_reloc **entries, uint64_t *count) {
  return read_reloc_entries(file, offset, size, entries, count, true);
}

// Returns null with a count of 0 for an empty section as well as for a failure; only the failure
// is reported. The caller frees the array.
elf_symbol *read_symbols(elf_file_view *file, elf_section_header *section, uint64_t *count) {
  *count = 0;
  const uint64_t entry = class_is_32bit ? 16 : 24;
  // The name lives in section_display_name's static buffer and holds only until that function is
  // called again, so it must not be used after the index section message below.
  const char *name = section_display_name(file, section);
  if (section->sh_size == 0) return nullptr;
  if (section->sh_entsize == 0 || section->sh_entsize > section->sh_size) {
    elf_error("Section %s has an invalid sh_entsize of 0x%" PRIx64 "\n", name, section->sh_entsize);
    return nullptr;
  }
  if (section->sh_size > file->file_size) {
    elf_error("Section %s has an invalid sh_size of 0x%" PRIx64 "\n", name, section->sh_size);
    return nullptr;
  }
  const uint64_t number = section->sh_size / section->sh_entsize;
  // Guards the fixed stride used when decoding. In a 64-bit file a size of 96 with sh_entsize 16
  // claims 6 symbols, which need 144 bytes, and is refused. The one byte of slack is the
  // terminator that read_file_data adds: size 47 with sh_entsize 23 gives 2 symbols, or 48 bytes,
  // and passes.
  if (number * entry > section->sh_size + 1) {
    elf_error("Size (0x%" PRIx64 ") of section %s is not a multiple of its sh_entsize (0x%" PRIx64 ")\n",
              section->sh_size, name, section->sh_entsize);
    return nullptr;
  }
  uint8_t *raw = static_cast<uint8_t *>(read_file_data(nullptr, file, section->sh_offset, 1, section->sh_size, "symbols"));
  if (raw == nullptr) return nullptr;

  // A table built from the dynamic tags is not one of the section headers and
  // has no index section.
  uint64_t section_number = UINT64_MAX;
  // The addresses are compared as integers because the section may not belong to this array. If it
  // does not, section_number stays UINT64_MAX, which no 32-bit sh_link can equal, so no index
  // section is matched.
  const auto at = reinterpret_cast<uintptr_t>(section), first = reinterpret_cast<uintptr_t>(file->sections);
  if (file->sections != nullptr && at >= first && at < first + file->header.e_shnum * sizeof(elf_section_header))
    section_number = (at - first) / sizeof(elf_section_header);
  uint8_t *shndx = nullptr;
  for (symtab_index_node *node = file->symtab_index_sections; node != nullptr; node = node->next) {
    if (node->header->sh_link != section_number) continue;
    // After the message the search goes on with the later section, so the last match supplies the
    // indices.
    if (shndx != nullptr) {
      elf_error("Multiple symbol table index sections associated with the same symbol section\n");
      std::free(shndx);
      shndx = nullptr;
    }
    shndx = static_cast<uint8_t *>(read_file_data(nullptr, file, node->header->sh_offset, 1, node->header->sh_size,
                                                  "symbol table section indices"));
    if (shndx == nullptr) {
      std::free(raw);
      return nullptr;
    }
    // Each symbol needs a 4-byte index, so 40 bytes serve at most 10 symbols. The check keeps the
    // lookup at shndx + 4 * i inside the data.
    if (node->header->sh_size / 4 < number) {
      elf_error("Index section %s has an sh_size of 0x%" PRIx64 " - expected 0x%" PRIx64 "\n",
                section_display_name(file, node->header), node->header->sh_size, section->sh_size);
      std::free(raw);
      std::free(shndx);
      return nullptr;
    }
  }

  auto *symbols = static_cast<elf_symbol *>(std::calloc(number != 0 ? number : 1, sizeof(elf_symbol)));
  if (symbols == nullptr) {
    elf_error("Out of memory reading %" PRIu64 " symbols\n", number);
    std::free(raw);
    std::free(shndx);
    return nullptr;
  }
  // Entries are taken at the standard stride whatever sh_entsize says; the
  // check above keeps the last one inside the read (plus the terminator).
  for (uint64_t i = 0; i < number; ++i) {
    const uint8_t *e = raw + i * entry;
    elf_symbol &s = symbols[i];
    uint32_t index16;
    if (class_is_32bit) {
      s.st_name = static_cast<uint32_t>(fetch_value(e, 4));
      s.st_value = fetch_value(e + 4, 4);
      s.st_size = fetch_value(e + 8, 4);
      s.st_info = e[12];
      s.st_other = e[13];
      index16 = static_cast<uint32_t>(fetch_value(e + 14, 2));
    } else {
      s.st_name = static_cast<uint32_t>(fetch_value(e, 4));
      s.st_info = e[4];
      s.st_other = e[5];
      index16 = static_cast<uint32_t>(fetch_value(e + 6, 2));
      s.st_value = fetch_value(e + 8, 8);
      s.st_size = fetch_value(e + 16, 8);
    }
    // 0xffff means that the real index is in the separate table. The other reserved values are
    // moved to the top of the 32-bit range, so 0xfff1 becomes 0xfffffff1 and cannot be confused
    // with section number 0xfff1 taken from that table.
    if (index16 == 0xffff)
      s.st_shndx = shndx != nullptr ? static_cast<uint32_t>(fetch_value(shndx + 4 * i, 4)) : 0xffffffff;
    else if (index16 >= 0xff00)
      s.st_shndx = index16 + 0xffff0000;
    else
      s.st_shndx = index16;
  }
  std::free(raw);
  std::free(shndx);
  *count = number;
  return symbols;
}

namespace {

constexpr uint32_t kStringTableType = 3;  // SHT_STRTAB

void report_non_string_section(elf_file_view *file, uint64_t index) {
  elf_error("section %" PRIu64 " is used as a string table but is not one (type 0x%x): its names are not shown\n",
            index, file->sections[index].sh_type);
}

}  // namespace

// The index must already be below e_shnum, with the sections loaded. The returned text has a zero
// byte after its last one that *size does not count, so even an unterminated table ends properly.
// The caller frees it.
char *read_string_section(elf_file_view *file, uint64_t index, const char *reason, uint64_t *size) {
  *size = 0;
  const elf_section_header &s = file->sections[index];
  if (s.sh_type != kStringTableType) {
    report_non_string_section(file, index);
    return nullptr;
  }
  char *text = static_cast<char *>(read_file_data(nullptr, file, s.sh_offset, 1, s.sh_size, reason));
  if (text != nullptr) *size = s.sh_size;
  return text;
}

// Symbols without names still count as success: a zero sh_link, or a link to a section of another
// type, leaves *strings null and returns true. A string table that cannot be read, or is empty,
// fails the whole call and releases the symbols.
bool read_symbols_and_strings(elf_file_view *file, elf_section_header *section, elf_symbol **symbols,
                              uint64_t *count, char **strings, uint64_t *strings_size) {
  *symbols = nullptr;
  *count = 0;
  *strings = nullptr;
  *strings_size = 0;
  uint64_t n = 0;
  elf_symbol *read = read_symbols(file, section, &n);
  if (read == nullptr) return false;
  if (section->sh_link != 0) {
    if (section->sh_link >= file->header.e_shnum) {
      elf_error("Bad sh_link in symbol table section\n");
      std::free(read);
      return false;
    }
    const elf_section_header &link = file->sections[section->sh_link];
    // The type is tested here because read_string_section returns null both for a wrong type and
    // for a failed read, and only the second may fail this call.
    if (link.sh_type == kStringTableType) {
      char *text = static_cast<char *>(read_file_data(nullptr, file, link.sh_offset, 1, link.sh_size, "string table"));
      if (text == nullptr) {
        std::free(read);
        return false;
      }
      *strings = text;
      *strings_size = link.sh_size;
    } else {
      report_non_string_section(file, section->sh_link);
    }
  }
  *symbols = read;
  *count = n;
  return true;
}

// Reads from the stream's current position, so the caller must seek first. word_size must not be
// 0. A number of 0 gives a non-null array, which keeps null for errors alone.
uint64_t *read_dynamic_words(elf_file_view *file, uint64_t number, unsigned word_size) {
  // Dividing the file size, and not multiplying the count, avoids overflow and limits the
  // allocation below to the file's size.
  if (number > file->file_size / word_size) {
    elf_error("Invalid number of dynamic entries: %s\n", decimal_text(number));
    return nullptr;
  }
  const uint64_t bytes = number * word_size;
  auto *raw = static_cast<uint8_t *>(std::malloc(bytes != 0 ? bytes : 1));
  if (raw == nullptr) {
    elf_error("Out of memory reading %s dynamic entries\n", decimal_text(number));
    return nullptr;
  }
  if (std::fread(raw, word_size, number, file->stream) != number) {
    elf_error("Unable to read in %s bytes of dynamic data\n", decimal_text(bytes));
    std::free(raw);
    return nullptr;
  }
  auto *values = static_cast<uint64_t *>(std::malloc(number != 0 ? number * sizeof(uint64_t) : 1));
  if (values == nullptr) {
    elf_error("Out of memory allocating space for %s dynamic entries\n", decimal_text(number));
    std::free(raw);
    return nullptr;
  }
  for (uint64_t i = number; i > 0; --i) values[i - 1] = fetch_value(raw + (i - 1) * word_size, word_size);
  std::free(raw);
  return values;
}

// Returns null on any failure, with not_ordinary and read_error giving the cause where it is
// known; either pointer may be null. Success means that the headers could be read, as the magic
// bytes in e_ident are not compared here.
elf_file_view *open_elf_file(const char *path, bool *not_ordinary, int *read_error) {
  bool refused = false;
  if (read_error) *read_error = 0;
  // Never a FIFO or device: opening one could wait for ever.
  FILE *stream = open_ordinary_stream(path, false, &refused);
  if (not_ordinary) *not_ordinary = refused;
  struct stat status;
  if (stream == nullptr) return nullptr;
  if (fstat(fileno(stream), &status) != 0 || status.st_size < 0) {
    std::fclose(stream);
    return nullptr;
  }
  auto *file = static_cast<elf_file_view *>(std::calloc(1, sizeof(elf_file_view)));
  if (file == nullptr) {
    std::fclose(stream);
    return nullptr;
  }
  file->stream = stream;
  file->file_size = static_cast<uint64_t>(status.st_size);
  file->display_name = path;
  // Cleared so that a value seen after a stream error does not come from earlier work.
  errno = 0;
  if (std::fread(file->header.e_ident, 1, 16, file->stream) != 16 || !read_file_header(file) ||
      (file->header.e_shoff != 0 && !read_section_headers(file, false))) {
    // Separates a device error from a file that is merely short or malformed, for which read_error
    // stays 0. The stream's error flag has to be read before fclose.
    if (read_error && std::ferror(file->stream)) *read_error = errno != 0 ? errno : EIO;
    std::fclose(file->stream);
    free_file_view(file);
    std::free(file);
    return nullptr;
  }
  return file;
}

// Returns the header's length, which is also where the compressed data begins, or 0 with *out
// untouched if the section is too short.
unsigned read_compression_header(compression_header *out, const uint8_t *contents, uint64_t size) {
  const unsigned need = class_is_32bit ? 12 : 24;
  if (size < need) {
    elf_error("Compressed section is too small even for a compression header\n");
    return 0;
  }
  if (class_is_32bit) {
    out->ch_type = static_cast<uint32_t>(fetch_value(contents, 4));
    out->ch_size = fetch_value(contents + 4, 4);
    out->ch_addralign = fetch_value(contents + 8, 4);
    return 12;
  }
  out->ch_type = static_cast<uint32_t>(fetch_value(contents, 4));
  // The 64-bit header has a reserved word at bytes 4 to 7, so the size starts at 8 and not right
  // after the type.
  out->ch_size = fetch_value(contents + 8, 8);
  out->ch_addralign = fetch_value(contents + 16, 8);
  return 24;
}

// On entry *contents and *size describe the compressed bytes without their header. Success
// replaces both with a new buffer and its size; failure sets *contents to null and leaves *size.
// The input is not freed in either case, so the caller must keep its own pointer to it.
bool inflate_section(uint8_t **contents, uint64_t expected_size, uint64_t *size) {
  // zlib cannot expand data by more than about 1032 to 1; a larger claim is a
  // damaged or hostile header, refused before anything is allocated for it.
  const uint64_t compressed = *size;
  // With 100 compressed bytes a claim of 103200 gives 100 and passes, while 104232 gives 101 and
  // is refused.
  if (compressed == 0 || expected_size / 1032 > compressed || expected_size > SIZE_MAX - 1) {
    *contents = nullptr;
    return false;
  }
  auto *out = static_cast<uint8_t *>(std::malloc(expected_size != 0 ? expected_size : 1));
  if (out == nullptr) {
    *contents = nullptr;
    return false;
  }
  z_stream stream{};
  stream.next_in = *contents;
  bool ok = inflateInit(&stream) == Z_OK;
  uint64_t in_left = compressed, out_done = 0;
  while (ok && in_left > 0) {
    // zlib counts in uInt, which can be narrower than the 64-bit sizes, so input and output are
    // offered in pieces. next_in is not set again in the loop because inflate moves it forward
    // itself.
    const uInt in_chunk = in_left > UINT_MAX ? UINT_MAX : static_cast<uInt>(in_left);
    const uint64_t out_left = expected_size - out_done;
    const uInt out_chunk = out_left > UINT_MAX ? UINT_MAX : static_cast<uInt>(out_left);
    stream.avail_in = in_chunk;
    stream.next_out = out + out_done;
    stream.avail_out = out_chunk;
    const int rc = inflate(&stream, Z_FINISH);
    in_left -= in_chunk - stream.avail_in;
    out_done += out_chunk - stream.avail_out;
    if (rc != Z_STREAM_END) {
      // A chunk boundary of a section larger than 4 GiB is not an error.
      if (rc == Z_BUF_ERROR && (in_chunk == UINT_MAX || out_chunk == UINT_MAX) && stream.avail_in + stream.avail_out != 0)
        continue;
      ok = false;
      break;
    }
    // Several zlib streams may follow one another.
    ok = inflateReset(&stream) == Z_OK;
  }
  if (inflateEnd(&stream) != Z_OK) ok = false;
  // The streams together must yield exactly the promised size. A shorter result would leave the
  // end of the buffer uninitialised.
  if (!ok || out_done != expected_size) {
    std::free(out);
    *contents = nullptr;
    return false;
  }
  *contents = out;
  *size = expected_size;
  return true;
}

// Gives a placeholder in angle brackets and never null, so callers can compare or print the result
// without a test.
const char *section_name(const elf_file_view *file, const elf_section_header *section) {
  if (section == nullptr) return "<none>";
  if (file->section_names == nullptr) return "<no-strings>";
  if (section->sh_name >= file->section_names_size) return "<corrupt>";
  return file->section_names + section->sh_name;
}

// The first match in table order wins when several sections share a name.
elf_section_header *find_section_by_name(elf_file_view *file, const char *name) {
  if (file->sections == nullptr || file->header.e_shnum == 0) return nullptr;
  for (uint32_t i = 0; i < file->header.e_shnum; ++i)
    if (std::strcmp(section_name(file, &file->sections[i]), name) == 0) return &file->sections[i];
  return nullptr;
}

// The set is a list of section numbers ended by 0. Its members are tried first and numbers out of
// range are skipped, but a miss falls back to the whole table, so the result may lie outside the
// set.
elf_section_header *find_section_in_set(elf_file_view *file, const char *name, const unsigned *set) {
  if (set != nullptr && set[0] != 0 && file->sections != nullptr) {
    for (const unsigned *n = set; *n != 0; ++n) {
      if (*n >= file->header.e_shnum) continue;
      if (std::strcmp(section_name(file, &file->sections[*n]), name) == 0) return &file->sections[*n];
    }
  }
  return find_section_by_name(file, name);
}

// Makes a name fit for a terminal, using at most 128 characters. The buffer is shared by all
// calls, so one message can show only one such name, and a name to be kept must be copied.
const char *section_display_name(const elf_file_view *file, const elf_section_header *section) {
  static char buffer[129];
  const char *name = section_name(file, section);
  size_t used = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0 && used < 128; ++p) {
    if (ostrum_char_is(*p, OSTRUM_CHAR_CONTROL)) {
      // An escape that does not fit whole ends the text, so the output never stops in the middle
      // of one. Byte 0x01 becomes ^A, since 0x01 + 0x40 is the letter A.
      if (128 - used < 2) break;
      buffer[used++] = '^';
      // 127 + 0x40 would be the byte 0xbf, itself no character.
      buffer[used++] = *p == 0x7f ? '?' : static_cast<char>(*p + 0x40);
    } else if (ostrum_char_is(*p, OSTRUM_CHAR_PRINT)) {
      buffer[used++] = static_cast<char>(*p);
    } else {
      // The longest case uses the last four places up to 128, and the terminator that snprintf
      // writes then falls in the buffer's 129th byte.
      if (128 - used < 4) break;
      std::snprintf(buffer + used, 5, "<%02X>", *p);
      used += 4;
    }
  }
  buffer[used] = 0;
  return buffer;
}

// A positive width limits the name, a negative one also pads it with blanks to that width, and 0
// prints nothing. The return value is the number of columns used, so the caller can align what
// follows.
unsigned print_symbol_name(int width, const char *name) {
  const bool pad = width < 0;
  // Widening before the negation keeps the most negative int from overflowing.
  const unsigned columns = pad ? static_cast<unsigned>(-static_cast<int64_t>(width)) : static_cast<unsigned>(width);
  if (width == 0) return 0;
  const size_t length = std::strlen(name);
  bool marker = false;
  uint64_t budget;
  // Wide output lifts the limit on length, but a short name is still padded when the width is
  // negative.
  if (dwarf_wide) {
    budget = UINT64_MAX;
  } else {
    budget = columns;
    if (!no_truncation_marker && length > columns) {
      // Five columns are kept for the marker: at width -20 a 30-letter ASCII name shows 15 letters
      // and then [...], 20 columns in all. At 5 columns or fewer the marker stands alone.
      budget = columns > 5 ? columns - 5 : 0;
      marker = true;
    }
  }
  unsigned written = 0;
  const char *p = name;
  const char *end = name + length;
  while (p < end && budget > 0) {
    const shown_char shown = show_file_char(p, static_cast<size_t>(end - p));
    // A character that does not fit whole is left out, never cut.
    if (budget < shown.columns) break;
    std::fwrite(shown.text, 1, shown.text_size, stdout);
    budget -= shown.columns;
    written += shown.columns;
    p += shown.length;
  }
  if (marker) {
    std::fputs("[...]", stdout);
    written += 5;
  }
  // Leaving out a wide character can end the text before the limit, and the padding fills that gap
  // as well.
  if (pad && written < columns) {
    std::printf("%-*s", static_cast<int>(columns - written), "");
    written = columns;
  }
  return written;
}

void print_address_value(uint64_t value, address_mode mode) {
  switch (mode) {
    case VALUE_HEX:
      std::printf("%" PRIx64, value);
      break;
    case VALUE_DEC:
      std::printf("%" PRId64, static_cast<int64_t>(value));
      break;
    case VALUE_DEC_5:
      // Keeps a five-column decimal field for small values and changes to hexadecimal above it:
      // 99999 prints as is, while 100000 prints as 0x186a0.
      if (value <= 99999)
        std::printf("%5" PRId64, static_cast<int64_t>(value));
      else
        std::printf("0x%" PRIx64, value);
      break;
    case VALUE_UNSIGNED:
      std::printf("%" PRIu64, value);
      break;
    case VALUE_PREFIX_HEX:
      std::printf("0x%" PRIx64, value);
      break;
    case VALUE_FULL_HEX:
      std::printf("0x");
      [[fallthrough]];
    case VALUE_LONG_HEX:
      // Pads with zeros to the class's address width, so 0x1000 prints as 00001000 in a 32-bit
      // file and with 16 digits in a 64-bit one.
      if (class_is_32bit)
        std::printf("%8.8" PRIx64, value);
      else
        std::printf("%016" PRIx64, value);
      break;
  }
}
