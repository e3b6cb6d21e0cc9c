// The program-header pass: -l's table and section-to-segment mapping, and,
// for every object, the dynamic section's place, the interpreter's name and
// the consistency checks of the segments.
#include <cinttypes>
#include <algorithm>
#include <array>
#include <map>
#include <cstring>
#include <utility>
#include <vector>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>

#include "yorrick.h"
#include "yorrick_text.h"

namespace {

// The p_type values the code below treats specially, in the ELF numbering. PT_GNU_MBIND_LO is the
// start of a range of types, not one type: section_in_segment matches it through PT_GNU_MBIND_LO +
// 4095.
enum : uint32_t {
  PT_NULL = 0, PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3, PT_NOTE = 4, PT_PHDR = 6, PT_TLS = 7,
  PT_GNU_EH_FRAME = 0x6474e550, PT_GNU_STACK = 0x6474e551, PT_GNU_RELRO = 0x6474e552, PT_GNU_MBIND_LO = 0x6474e555,
};
constexpr uint64_t SHF_ALLOC = 2, SHF_TLS = 0x400;
constexpr uint32_t SHT_NOBITS = 8;

bool fits_32(uint64_t value) { return value <= 0xffffffff; }

// The three layouts (32-bit, one long line, two lines) must stay in step with the headings in
// display_program_headers. A precision such as %6.6 is only a minimum, so a larger value pushes
// the rest of the row to the right and loses no digits.
void print_row(const elf_file_view *file, const elf_segment_header &p) {
  std::printf("  %-14.14s ", segment_type_name(file, p.p_type));
  const char r = (p.p_flags & 4) ? 'R' : ' ', w = (p.p_flags & 2) ? 'W' : ' ', e = (p.p_flags & 1) ? 'E' : ' ';
  if (class_is_32bit) {
    std::printf("0x%6.6" PRIx64 " 0x%8.8" PRIx64 " 0x%8.8" PRIx64 " 0x%5.5" PRIx64 " 0x%5.5" PRIx64 " %c%c%c %#" PRIx64 "\n",
                p.p_offset, p.p_vaddr, p.p_paddr, p.p_filesz, p.p_memsz, r, w, e, p.p_align);
  } else if (dwarf_wide) {
    if (fits_32(p.p_offset)) {
      std::printf("0x%6.6" PRIx64 " ", p.p_offset);
    } else {
      print_address_value(p.p_offset, VALUE_FULL_HEX);
      std::printf(" ");
    }
    std::printf("0x%016" PRIx64 " 0x%016" PRIx64 " ", p.p_vaddr, p.p_paddr);
    if (fits_32(p.p_filesz)) {
      std::printf("0x%6.6" PRIx64 " ", p.p_filesz);
    } else {
      print_address_value(p.p_filesz, VALUE_FULL_HEX);
      std::printf(" ");
    }
    if (fits_32(p.p_memsz))
      std::printf("0x%6.6" PRIx64, p.p_memsz);
    else
      std::printf("0x%016" PRIx64, p.p_memsz);
    std::printf(" %c%c%c ", r, w, e);
    // The # flag adds 0x to nonzero values only, so an alignment of 0 prints as a bare 0 in this
    // branch.
    if (fits_32(p.p_align))
      std::printf("%#" PRIx64 "\n", p.p_align);
    else
      std::printf("0x%" PRIx64 "\n", p.p_align);
  } else {
    // The line break and 17 spaces put the sizes below the Offset column, where the second heading
    // line has FileSiz and MemSiz.
    std::printf("0x%016" PRIx64 " 0x%016" PRIx64 " 0x%016" PRIx64 "\n                 ", p.p_offset, p.p_vaddr,
                p.p_paddr);
    std::printf("0x%016" PRIx64 " 0x%016" PRIx64 "  %c%c%c    0x%" PRIx64 "\n", p.p_filesz, p.p_memsz, r, w, e,
                p.p_align);
  }
}

// Applies the type and flag rules first, then the file range, then the memory range. print_mapping
// preselects sections by these same ranges, so loosening a range test here without widening its
// search would silently drop sections from the listing.
bool section_in_segment(const elf_section_header &s, const elf_segment_header &p) {
  const bool tls = (s.sh_flags & SHF_TLS) != 0;
  const bool nobits = s.sh_type == SHT_NOBITS;
  const bool alloc = (s.sh_flags & SHF_ALLOC) != 0;
  if (tls) {
    // A TLS section without file contents belongs to PT_TLS alone; one with contents may also
    // appear in the PT_LOAD and PT_GNU_RELRO segments around it.
    if (nobits ? p.p_type != PT_TLS : (p.p_type != PT_TLS && p.p_type != PT_GNU_RELRO && p.p_type != PT_LOAD))
      return false;
  } else if (p.p_type == PT_TLS || p.p_type == PT_PHDR) {
    return false;
  }
  // Sections that take no memory at run time are kept out of the segments that describe memory.
  // The >= test comes before the subtraction so that smaller types do not wrap around into the
  // 4096-wide MBIND range.
  if (!alloc && (p.p_type == PT_LOAD || p.p_type == PT_DYNAMIC || p.p_type == PT_GNU_EH_FRAME ||
                 p.p_type == PT_GNU_STACK || p.p_type == PT_GNU_RELRO ||
                 (p.p_type >= PT_GNU_MBIND_LO && p.p_type - PT_GNU_MBIND_LO <= 4095)))
    return false;
  // With p_offset 0x1000 and p_filesz 0x200, a section at 0x1180 of size 0x80 fits: 0x180 <= 0x1ff
  // and 0x180 + 0x80 <= 0x200. An empty section at 0x1200 fails the first comparison, so it does
  // not count as part of the segment it follows. When p_filesz is 0 the limit wraps to the largest
  // value, and the second comparison alone decides.
  if (!nobits && !(s.sh_offset >= p.p_offset && s.sh_offset - p.p_offset <= p.p_filesz - 1 &&
                   s.sh_offset - p.p_offset + s.sh_size <= p.p_filesz))
    return false;
  if (alloc && !(s.sh_addr >= p.p_vaddr && s.sh_addr - p.p_vaddr <= p.p_memsz - 1 &&
                 s.sh_addr - p.p_vaddr + s.sh_size <= p.p_memsz))
    return false;
  // An empty section on the very edge of a dynamic or note segment is not listed as its content;
  // it has to lie strictly inside. The file side is skipped for SHT_NOBITS and the memory side for
  // sections that are not allocated, since those positions mean nothing there.
  if ((p.p_type == PT_DYNAMIC || p.p_type == PT_NOTE) && s.sh_size == 0 && p.p_memsz != 0) {
    const bool inside_file = nobits || (s.sh_offset > p.p_offset && s.sh_offset - p.p_offset < p.p_filesz);
    const bool inside_memory = !alloc || (s.sh_addr > p.p_vaddr && s.sh_addr - p.p_vaddr < p.p_memsz);
    if (!inside_file || !inside_memory) return false;
  }
  return true;
}

// Starts from the segment's own range and lets the .dynamic section replace it when the section
// has contents. The result stays in dynamic_offset and dynamic_size, where a size of 0 means there
// is nothing to read.
void check_dynamic(elf_file_view *file, const elf_segment_header &p, const elf_section_header *dynamic) {
  file->dynamic_offset = p.p_offset;
  file->dynamic_size = p.p_filesz;
  bool check_size = true;
  if (file->sections != nullptr) {
    if (dynamic == nullptr || dynamic->sh_size == 0) {
      if (!(file->header.e_machine == 50 && file->header.e_ident[7] == 13))
        elf_error("no .dynamic section in the dynamic segment\n");
      check_size = false;
    } else if (dynamic->sh_type == SHT_NOBITS) {
      // A section without file contents leaves no dynamic entries to read, whatever p_filesz says.
      file->dynamic_size = 0;
      check_size = false;
    } else {
      // The section wins over the segment when they differ, and only dwarf_lint makes the
      // difference visible.
      file->dynamic_offset = dynamic->sh_offset;
      file->dynamic_size = dynamic->sh_size;
      if (dwarf_lint && (p.p_filesz != dynamic->sh_size || p.p_offset != dynamic->sh_offset))
        elf_warn("the .dynamic section is not the same as the dynamic segment\n");
    }
  }
  // The offset is compared first, so the subtraction cannot wrap. In a file of 1000 bytes, offset
  // 900 with size 200 fails because only 100 bytes remain, and both fields go back to 0.
  if (check_size &&
      (file->dynamic_offset > file->file_size || file->file_size - file->dynamic_offset < file->dynamic_size)) {
    elf_error("the dynamic segment offset + size exceeds the size of the file\n");
    file->dynamic_offset = 0;
    file->dynamic_size = 0;
  }
}

// Stores the name whether or not the table is shown; want_segments controls only the message at
// the end.
void read_interpreter(elf_file_view *file, const elf_segment_header &p) {
  // p_offset counts from the start of the ELF image, and member_offset is where that image begins
  // in the stream.
  if (!seek_file(file, file->member_offset + p.p_offset)) {
    elf_error("Unable to find program interpreter name\n");
    return;
  }
  file->interpreter[0] = 0;
  // The width of 259 leaves room for the terminating zero, so interpreter must hold at least 260
  // bytes; change the two together.
  if (std::fscanf(file->stream, "%259s", file->interpreter) < 1) {
    file->interpreter[0] = 0;
    elf_error("Unable to read program interpreter name\n");
  }
  if (want_segments)
    std::printf("      [Requesting program interpreter: %s]\n", printable_text(file->interpreter).c_str());
}

// Whether some PT_LOAD from index 1 up covers a PT_PHDR's file and memory
// ranges. A damaged file can repeat one PT_PHDR many times; each distinct
// range is searched for once.
class phdr_coverage {
 public:
  explicit phdr_coverage(const elf_file_view *file) : file_(file) {}
  // Answers from the map when it can and otherwise scans the segments. Without the map, n copies
  // of one PT_PHDR would cost n scans of n segments. Answers are never dropped, so the segment
  // table must not change while the object is in use.
  bool covered(const elf_segment_header &p) {
    // The key holds every field of p that the search reads; a new condition on another field would
    // have to add that field here.
    const std::array<uint64_t, 3> key = {p.p_offset, p.p_filesz, p.p_vaddr};
    if (auto known = answers_.find(key); known != answers_.end()) return known->second;
    bool found = false;
    // A PT_LOAD at offset 0 and address 0x400000 with p_filesz 0x1000 covers a PT_PHDR at 0x40 and
    // 0x400040 of size 0x1f8: the ends are 0x1000 against 0x238 and 0x401000 against 0x400238.
    for (uint32_t j = 1; j < file_->header.e_phnum && !found; ++j) {
      const elf_segment_header &load = file_->segments[j];
      found = load.p_type == PT_LOAD && load.p_offset <= p.p_offset &&
              load.p_offset + load.p_filesz >= p.p_offset + p.p_filesz && load.p_vaddr <= p.p_vaddr &&
              load.p_vaddr + load.p_filesz >= p.p_vaddr + p.p_filesz;
    }
    answers_.emplace(key, found);
    return found;
  }

 private:
  const elf_file_view *file_;
  std::map<std::array<uint64_t, 3>, bool> answers_;
};

// load_seen tells only of segments earlier in the table, which is what the order rule needs. Files
// with e_machine 15 are held to that rule but not to the coverage one.
void check_phdr(const elf_file_view *file, const elf_segment_header &p, bool load_seen, phdr_coverage *coverage) {
  if (load_seen) elf_error("the PHDR segment must occur before any LOAD segment\n");
  if (file->header.e_machine == 15) return;
  if (!coverage->covered(p)) elf_error("the PHDR segment is not covered by a LOAD segment\n");
}

// Which sections each segment holds. Only sections whose file offset (or,
// for SHT_NOBITS, address) lies in the segment's range can pass the rule, so
// they are found by binary search in sorted lists instead of testing every
// section against every segment; a section whose range wraps around 2^64 can
// pass through the wrap-around and is tested against every segment.
void print_mapping(const elf_file_view *file) {
  const elf_file_header &h = file->header;
  std::vector<std::pair<uint64_t, uint32_t>> by_offset, by_address;
  std::vector<uint32_t> always;
  for (uint32_t j = 1; j < h.e_shnum; ++j) {
    const elf_section_header &s = file->sections[j];
    const bool nobits = s.sh_type == SHT_NOBITS, alloc = (s.sh_flags & SHF_ALLOC) != 0;
    // Written as a subtraction from the maximum because the sum itself would wrap and hide the
    // overflow.
    const bool wraps = s.sh_offset > UINT64_MAX - s.sh_size || s.sh_addr > UINT64_MAX - s.sh_size;
    // A SHT_NOBITS section that is not allocated has neither its offset nor its address tested, so
    // no sorted list could find it. Each section goes into exactly one of the three lists, which
    // keeps candidates free of duplicates.
    if (wraps || (nobits && !alloc))
      always.push_back(j);
    else if (!nobits)
      by_offset.emplace_back(s.sh_offset, j);
    else
      by_address.emplace_back(s.sh_addr, j);
  }
  std::sort(by_offset.begin(), by_offset.end());
  std::sort(by_address.begin(), by_address.end());
  // Entries whose key lies in [low, low + max(size, 1) - 1].
  auto collect = [](const std::vector<std::pair<uint64_t, uint32_t>> &list, uint64_t low, uint64_t size,
                    std::vector<uint32_t> &out) {
    // An empty segment still searches the single key low, because an empty section at that exact
    // place can pass the rule. The upper end stops at UINT64_MAX instead of wrapping.
    const uint64_t span = size != 0 ? size - 1 : 0;
    const uint64_t high = low > UINT64_MAX - span ? UINT64_MAX : low + span;
    // Index 0 is the smallest second member, so the search lands on the first of all entries whose
    // key equals low.
    auto it = std::lower_bound(list.begin(), list.end(), std::make_pair(low, uint32_t{0}));
    for (; it != list.end() && it->first <= high; ++it) out.push_back(it->second);
  };
  std::printf("\n Section to Segment mapping:\n  Segment Sections...\n");
  std::vector<uint32_t> candidates;
  for (uint32_t i = 0; i < h.e_phnum; ++i) {
    const elf_segment_header &p = file->segments[i];
    candidates = always;
    collect(by_offset, p.p_offset, p.p_filesz, candidates);
    collect(by_address, p.p_vaddr, p.p_memsz, candidates);
    // The lists are ordered by offset and address; sorting the indexes restores section table
    // order for the printed line.
    std::sort(candidates.begin(), candidates.end());
    std::printf("   %2.2d     ", static_cast<int>(i));
    for (uint32_t j : candidates)
      if (section_in_segment(file->sections[j], p)) std::printf("%s ", section_display_name(file, &file->sections[j]));
    std::printf("\n");
  }
}

}  // namespace

// The checks run for every object, and want_segments decides only what is printed. Clearing the
// dynamic range first means a file without a PT_DYNAMIC ends with size 0 and not with values from
// before. False is returned only for a header that gives an offset but no entries.
bool display_program_headers(elf_file_view *file) {
  const elf_file_header &h = file->header;
  file->dynamic_offset = 0;
  file->dynamic_size = 0;
  if (h.e_phnum == 0) {
    if (h.e_phoff != 0) {
      elf_warn("possibly corrupt ELF header - it has a non-zero program header offset, but no program headers\n");
      return false;
    }
    if (want_segments) std::printf("\nThere are no program headers in this file.\n");
    return true;
  }
  if (want_segments && !want_header) {
    std::printf("\nElf file type is %s\n", file_type_name(h.e_type));
    std::printf("Entry point 0x%" PRIx64 "\n", h.e_entry);
    std::printf(h.e_phnum == 1 ? "There is %d program header, starting at offset %s\n"
                               : "There are %d program headers, starting at offset %s\n",
                static_cast<int>(h.e_phnum), decimal_text(h.e_phoff));
  }
  if (file->segments == nullptr && !read_segment_headers(file)) return true;

  if (want_segments) {
    std::printf("\nProgram Headers:\n");
    if (class_is_32bit)
      std::printf("  Type           Offset   VirtAddr   PhysAddr   FileSiz MemSiz  Flg Align\n");
    else if (dwarf_wide)
      std::printf("  Type           Offset   VirtAddr           PhysAddr           FileSiz  MemSiz   Flg Align\n");
    else
      std::printf("  Type           Offset             VirtAddr           PhysAddr\n"
                  "                 FileSiz            MemSiz              Flags  Align\n");
  }
  bool load_seen = false, dynamic_seen = false;
  // One object serves the whole loop, so repeated PT_PHDR entries share its answers.
  phdr_coverage coverage(file);
  // Looked up once: a file may hold any number of dynamic segments.
  const elf_section_header *dynamic_section = file->sections != nullptr ? find_section_by_name(file, ".dynamic") : nullptr;
  // Table order matters here: load_seen and dynamic_seen describe the entries already passed.
  for (uint32_t i = 0; i < h.e_phnum; ++i) {
    const elf_segment_header &p = file->segments[i];
    if (want_segments) print_row(file, p);
    switch (p.p_type) {
      case PT_LOAD:
        if (p.p_filesz > p.p_memsz) elf_error("the segment's file size is larger than its memory size\n");
        load_seen = true;
        break;
      case PT_DYNAMIC:
        // A further dynamic segment is reported but still processed, and check_dynamic overwrites
        // the range, so the last one decides it.
        if (dynamic_seen) elf_error("more than one dynamic segment\n");
        dynamic_seen = true;
        check_dynamic(file, p, dynamic_section);
        break;
      case PT_INTERP: read_interpreter(file, p); break;
      case PT_PHDR: check_phdr(file, p, load_seen, &coverage); break;
      default: break;
    }
  }

  // The mapping prints section names, so it needs both the section headers and their string table.
  if (want_segments && file->sections != nullptr && file->section_names != nullptr) print_mapping(file);
  return true;
}
