// ELF output: the segment map (which sections go into which program header)
// and the program-header requests a linker records on an output.
#include <algorithm>
#include <cstring>
#include <vector>

#include <vexa/elf/elf-out.h>
#include <vexa/link.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// Gives the mask that keeps an address within the output's width, taken from the architecture when
// it states one and from the ELF class otherwise. A width of 32 gives 0xffffffff.
uint64_t address_mask(vexa *h) {
  unsigned bits = h->arch != nullptr && h->arch->addr_bits > 0
                      ? static_cast<unsigned>(h->arch->addr_bits)
                      : backend(h)->s->address_bits;
  // Shifting a 64-bit value by 64 is undefined in C++, so full width is answered without the
  // shift.
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

// Takes a zeroed record with room for `count` sections from the output's pool, or returns null.
// section_count stays 0, so a caller that fills section_list must set the count as well, or the
// sections go unseen.
vexa_segment_record *new_record(vexa *h, uint32_t type, uint32_t count) {
  auto *m = static_cast<vexa_segment_record *>(
      vexa_pool_zalloc(h, vexa_segment_record_bytes(count)));
  if (m != nullptr) m->seg_type = type;
  return m;
}

// A section without ELF data yields 0, which matches none of the types the map looks for.
uint32_t header_type(const vexa_section *s) {
  return s->format_section_data != nullptr ? secdata(s)->this_hdr.sh_type : 0;
}

// A: builds the map; appends records through `tail`.
bool build_map(vexa *h, vexa_link_info *info) {
  // The order of appending is the order of the program headers. The map is stored on the output at
  // the very end, so a failure on the way leaves no partial map there. With no allocated section
  // the function succeeds and the map stays null.
  elf_file_data *td = tdata(h);
  elf_output_data *od = td->output;
  const elf_backend_data *bed = backend(h);

  std::vector<vexa_section *> sections;
  const uint64_t mask = address_mask(h);
  uint64_t wrap_end = 0;
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
    if ((s->flags & ALLOC) == 0) continue;
    s->out_index = static_cast<int32_t>(sections.size());
    sections.push_back(s);
    // An end below its own start means the section runs past the top of the address space: under a
    // 32-bit mask, 0xfffff000 plus 0x2000 ends at 0x1000. That end is kept so the headers are not
    // laid over the wrapped part.
    uint64_t end = (s->load_address + s->size) & mask;
    if (end < (s->load_address & mask)) wrap_end = end;
  }
  if (sections.empty()) return true;
  std::stable_sort(sections.begin(), sections.end(), [](vexa_section *a, vexa_section *b) {
    return vexa_elf_compare_sections_for_segments(&a, &b) < 0;
  });

  vexa_segment_record *first = nullptr;
  vexa_segment_record **tail = &first;
  // The tail points at the link to fill next, so the first record needs no special case.
  auto append = [&](vexa_segment_record *m) {
    *tail = m;
    tail = &m->next_record;
  };

  uint64_t phdr_size = od->program_header_size;
  // All ones mean that the size was not settled earlier. It is needed now because the number of
  // headers decides whether they fit in front of the first section.
  if (phdr_size == ~uint64_t{0}) phdr_size = get_program_header_size(h, info);
  // The estimate reported a section it gives no segment (now or when the
  // headers were first sized): the output would lack what the section asks.
  if (od->bad_mbind_info) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  uint64_t header_size = phdr_size + bed->s->sizeof_file_header;
  uint64_t page = bed->max_page_size != 0 ? bed->max_page_size : 1;

  bool phdr_in_segment = false;  // no link setting asks for loaded headers yet
  uint64_t first_lma = sections[0]->load_address & mask;
  // The headers fit if the first section starts at least as far into its page as they reach. With
  // 0x1000 pages and 0x190 bytes of headers, a start at 0x400190 passes and one at 0x401000 does
  // not.
  if ((first_lma & (page - 1)) >= (header_size & (page - 1))) phdr_in_segment = true;

  vexa_section *interp = vexa_find_section_named(h, ".interp");
  if (interp != nullptr && (interp->flags & LOAD) != 0 && interp->size != 0) {
    // ELF wants PT_PHDR and PT_INTERP ahead of the load entries, so both are appended before the
    // section walk.
    vexa_segment_record *m = new_record(h, PT_PHDR, 0);
    if (m == nullptr) return false;
    m->seg_flags = PF_R;
    m->flags_given = 1;
    m->holds_program_headers = 1;
    append(m);
    m = new_record(h, PT_INTERP, 1);
    if (m == nullptr) return false;
    m->section_count = 1;
    m->section_list[0] = interp;
    append(m);
    // PT_PHDR describes headers that are in memory, so a load segment should cover them even when
    // the page offset test failed. The paging and room tests below can still withdraw this.
    phdr_in_segment = true;
  }
  vexa_section *dynamic = vexa_find_section_named(h, ".dynamic");
  if (dynamic != nullptr && (dynamic->flags & LOAD) == 0) dynamic = nullptr;
  if ((h->file_flags & D_PAGED) == 0) phdr_in_segment = false;

  if (phdr_in_segment) {
    // The headers go just below the first section, rounded down to a page: 0x401000 less 0x190 is
    // 0x400e70, which gives 0x400000.
    uint64_t header_lma = ((first_lma - header_size) & mask) & ~(page - 1);
    // A first section lower than the header size would make the subtraction wrap around, and a
    // start below wrap_end would overlap a section that wrapped. In both cases the headers stay
    // out of the load segment.
    if (first_lma < header_lma || first_lma < header_size || header_lma < wrap_end)
      phdr_in_segment = false;
  }

  // 8. Walk the sorted sections.
  size_t start = 0;
  // The sections from `start` up to the current one form the open run. A run becomes a record when
  // a later section breaks it, and the last one is closed after the loop.
  vexa_section *last = nullptr;
  uint64_t last_size = 0;
  bool writable = false, executable = false;
  for (size_t i = 0; i < sections.size(); ++i) {
    vexa_section *s = sections[i];
    bool new_segment;
    if (last == nullptr) {
      new_segment = false;
    } else if (last->load_address - last->address != s->load_address - s->address) {
      // A program header has a single pair of virtual and physical addresses, so sections whose
      // two addresses differ by another distance cannot share it.
      new_segment = true;
    } else if (s->load_address < last->load_address + last_size ||
               ((last->load_address + last_size) & mask) < (last->load_address & mask)) {
      // The section overlaps the one before it, or that one wrapped past the top of the address
      // space.
      new_segment = true;
    } else if ((h->file_flags & D_PAGED) != 0 &&
               (last->load_address + last_size - 1) / page == s->load_address / page) {
      // The previous section's last byte and this section's start share a page, and a page cannot
      // be mapped with two sets of permissions. This test therefore comes before the one for
      // writability.
      new_segment = false;
    } else {
      uint64_t end = last->load_address + last_size;
      uint64_t rounded = (end + page - 1) & ~(page - 1);
      // A gap of at least one whole page breaks the run. With 0x1000 pages and an end at 0x401234,
      // the limit is 0x402000 plus 0x1000, so a section at 0x403000 starts a new segment and one
      // at 0x402800 goes on to the next tests. The first comparison guards against overflow.
      uint64_t skipped = rounded + page;
      if (skipped > last->load_address && skipped <= s->load_address) {
        new_segment = true;
      } else if ((last->flags & (LOAD | THREAD_LOCAL)) == 0 &&
                 (s->flags & (LOAD | THREAD_LOCAL)) != 0) {
        // Contents from the file cannot follow a part that has none within one segment, as the
        // zero-filled part has to come last.
        new_segment = true;
      } else if ((h->file_flags & D_PAGED) == 0) {
        new_segment = false;
      } else if (!writable && (s->flags & READONLY) == 0) {
        // The first writable section leaves a read-only run, so the read-only pages before it do
        // not become writable.
        new_segment = true;
      } else {
        new_segment = false;
      }
    }
    // The linker's callback receives the verdict reached so far and can overturn it either way. It
    // is not asked about the first section, which has no predecessor.
    if (last != nullptr && info != nullptr && info->callback_table != nullptr &&
        info->callback_table->segment_break_needed != nullptr)
      new_segment = info->callback_table->segment_break_needed(info, h, s, last, new_segment);
    if (!new_segment) {
      if ((s->flags & READONLY) == 0) writable = true;
      if ((s->flags & CODE) != 0) executable = true;
    } else {
      // The record covers the sections from `start` up to but not including `i`; the current
      // section opens the next run.
      vexa_segment_record *m = vexa_elf_new_load_segment(
          h, sections.data(), static_cast<uint32_t>(start), static_cast<uint32_t>(i),
          phdr_in_segment);
      if (m == nullptr) return false;
      append(m);
      writable = (s->flags & READONLY) == 0;
      executable = (s->flags & CODE) != 0;
      start = i;
      // The headers are loaded once, by the first load segment.
      phdr_in_segment = false;
    }
    last = s;
    // Thread-local data without contents takes no room in the load image, so the next section may
    // begin at the same address. Counting its size would make that look like an overlap.
    last_size = ((s->flags & THREAD_LOCAL) != 0 && (s->flags & LOAD) == 0) ? 0 : s->size;
  }
  (void)executable;
  // 9. The open run.
  if (!(sections.size() - start == 1 && (sections[start]->flags & THREAD_LOCAL) != 0 &&
        (sections[start]->flags & LOAD) == 0)) {
    // A run made of a single thread-local section without contents gets no load segment; the TLS
    // record below describes it.
    vexa_segment_record *m =
        vexa_elf_new_load_segment(h, sections.data(), static_cast<uint32_t>(start),
                                  static_cast<uint32_t>(sections.size()), phdr_in_segment);
    if (m == nullptr) return false;
    append(m);
  }
  // 10. Dynamic.
  if (dynamic != nullptr) {
    vexa_segment_record *m = _vexa_elf_new_dynamic_segment(h, dynamic);
    if (m == nullptr) return false;
    append(m);
  }
  // 11. Notes, in section order; count thread-local sections.
  uint32_t tls_count = 0;
  vexa_section *first_tls = nullptr;
  vexa_section *first_mbind = nullptr;
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
    if ((s->flags & LOAD) != 0 && header_type(s) == SHT_NOTE) {
      // Only a damaged input makes a loaded note thread-local; no segment can hold it as both.
      if ((s->flags & THREAD_LOCAL) != 0) {
        _vexa_report_error("%pB: note section `%pA' is thread-local", h, s);
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      uint32_t count = 1;
      vexa_section *prev = s;
      for (vexa_section *n = s->next_section; n != nullptr; n = n->next_section) {
        uint64_t align = uint64_t{1} << prev->align_log2;
        uint64_t end = prev->load_address + prev->size;
        // Neighbouring notes share a record only if the next one starts exactly where the aligned
        // end falls. With 4-byte alignment, a note at 0x1000 of size 0x1e is followed at 0x1020.
        // Different alignments also end the group, since a reader steps through a note segment
        // with one alignment.
        end = (end + align - 1) & ~(align - 1);
        if (n->align_log2 != s->align_log2 || (n->flags & LOAD) == 0 ||
            header_type(n) != SHT_NOTE || n->load_address != end)
          break;
        ++count;
        prev = n;
      }
      vexa_segment_record *m = new_record(h, PT_NOTE, count);
      if (m == nullptr) return false;
      vexa_section *n = s;
      for (uint32_t k = 0; k < count; ++k, n = n->next_section) m->section_list[k] = n;
      m->section_count = count;
      append(m);
      // The outer loop resumes after the last note taken, so no note lands in two records.
      s = prev;
    }
    if ((s->flags & THREAD_LOCAL) != 0) {
      if (first_tls == nullptr) first_tls = s;
      ++tls_count;
    }
    if (first_mbind == nullptr && s->format_section_data != nullptr &&
        (secdata(s)->this_hdr.sh_flags & SHF_GNU_MBIND) != 0)
      first_mbind = s;
  }
  // The note walk above skips over the notes it took; count the
  // thread-local sections anew so none is missed.
  tls_count = 0;
  first_tls = nullptr;
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section)
    if ((s->flags & THREAD_LOCAL) != 0) {
      if (first_tls == nullptr) first_tls = s;
      ++tls_count;
    }
  // 12. TLS.
  if (tls_count != 0) {
    vexa_segment_record *m = new_record(h, PT_TLS, tls_count);
    if (m == nullptr) return false;
    m->seg_flags = PF_R;
    m->flags_given = 1;
    vexa_section *s = first_tls;
    bool adjacent = true;
    // The walk takes tls_count neighbours from the first thread-local section on. If another kind
    // of section turns up among them, the thread-local ones are not in one block: for .tdata,
    // .data, .tbss the count is 2 and the second step meets .data.
    for (uint32_t k = 0; k < tls_count && s != nullptr; ++k, s = s->next_section) {
      if ((s->flags & THREAD_LOCAL) == 0) adjacent = false;
      m->section_list[k] = s;
    }
    if (!adjacent) {
      _vexa_report_error("%pB: TLS sections are not adjacent:", h);
      uint32_t listed = 0;
      for (vexa_section *t = first_tls; t != nullptr && listed < tls_count;
           t = t->next_section) {
        if ((t->flags & THREAD_LOCAL) != 0) {
          _vexa_report_error("\t    TLS: %pA", t);
          ++listed;
        } else {
          _vexa_report_error("\tnon-TLS: %pA", t);
        }
      }
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    m->section_count = tls_count;
    append(m);
  }
  // 13. Memory-bind sections.
  if (first_mbind != nullptr && (h->file_flags & D_PAGED) != 0 && td->mbind_seen) {
    for (vexa_section *s = first_mbind; s != nullptr; s = s->next_section) {
      if (s->format_section_data == nullptr) continue;
      const elf_section_header &hdr = secdata(s)->this_hdr;
      if ((hdr.sh_flags & SHF_GNU_MBIND) == 0 || hdr.sh_info > 4096) continue;
      // Each such section gets its own record, as the segment type itself carries the section's
      // sh_info.
      vexa_segment_record *m = new_record(h, PT_GNU_MBIND_LO_TYPE + hdr.sh_info, 1);
      if (m == nullptr) return false;
      m->flags_given = 1;
      m->seg_flags = PF_R | ((s->flags & READONLY) == 0 ? PF_W : 0) |
                     ((s->flags & CODE) != 0 ? PF_X : 0);
      m->section_list[0] = s;
      m->section_count = 1;
      append(m);
    }
  }
  // 14. Program properties.
  vexa_section *property = vexa_find_section_named(h, ".note.gnu.property");
  if (property != nullptr && property->size != 0) {
    vexa_segment_record *m = new_record(h, PT_GNU_PROPERTY, 1);
    if (m == nullptr) return false;
    m->flags_given = 1;
    m->seg_flags = PF_R;
    m->section_list[0] = property;
    m->section_count = 1;
    append(m);
  }
  // 15. The unwind lookup header.
  vexa_section *eh = od->eh_frame_hdr;
  if (eh != nullptr && eh->out_section != nullptr && (eh->out_section->flags & LOAD) != 0) {
    vexa_segment_record *m = new_record(h, PT_GNU_EH_FRAME, 1);
    if (m == nullptr) return false;
    m->section_list[0] = eh->out_section;
    m->section_count = 1;
    append(m);
  }
  // 16. Stack.
  if (od->stack_flags != 0) {
    // This record has no sections; it just carries the stack's permissions and, where set, its
    // alignment and size.
    vexa_segment_record *m = new_record(h, PT_GNU_STACK, 0);
    if (m == nullptr) return false;
    m->seg_flags = od->stack_flags;
    m->flags_given = 1;
    if (bed->stack_segment_align != 0) {
      m->seg_align = bed->stack_segment_align;
      m->seg_align_given = 1;
    }
    if (info != nullptr && info->stack_size_request > 0) {
      m->seg_size = static_cast<uint64_t>(info->stack_size_request);
      m->seg_size_given = 1;
    }
    append(m);
  }
  // 17. A RELRO request comes with the ELF linker's settings.
  od->segment_map = first;
  return true;
}

}  // namespace

vexa_segment_record *_vexa_elf_new_dynamic_segment(vexa *h, vexa_section *section) {
  vexa_segment_record *m = new_record(h, PT_DYNAMIC, 1);
  if (m == nullptr) return nullptr;
  m->section_count = 1;
  m->section_list[0] = section;
  return m;
}

// Requests recorded earlier take precedence: the map is built here only if none exists. Either
// kind is then trimmed, offered to the backend and counted.
bool vexa_elf_plan_segments(vexa *h, vexa_link_info *info) {
  elf_file_data *td = tdata(h);
  elf_output_data *od = td->output;
  const elf_backend_data *bed = backend(h);
  bool built_here = false;
  if (od->segment_map == nullptr && h->first_section != nullptr) {
    if (!build_map(h, info)) {
      od->segment_map = nullptr;
      return false;
    }
    built_here = true;
  }
  // B: trim.
  uint32_t records = 0;
  // Walking by link rather than by record lets a record be unhooked without tracking its
  // predecessor. The kept sections are moved down in place, in their old order.
  for (vexa_segment_record **link = &od->segment_map; *link != nullptr;) {
    vexa_segment_record *m = *link;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m->section_count; ++i) {
      vexa_section *s = m->section_list[i];
      if ((s->flags & EXCLUDE) != 0) continue;
      if ((s->flags & ALLOC) == 0 && m->seg_type == PT_LOAD) continue;
      m->section_list[kept++] = s;
    }
    m->section_count = kept;
    // An empty load record is removed only from a map built here and only if it holds no program
    // headers. A requested record stays, even when trimming has emptied it.
    if (built_here && m->seg_type == PT_LOAD && kept == 0 && !m->holds_program_headers) {
      *link = m->next_record;
      continue;
    }
    ++records;
    link = &m->next_record;
  }
  if (bed->adjust_segment_map != nullptr && !bed->adjust_segment_map(h, info)) return false;
  // The backend may have added or removed records, so the header size comes from a fresh count.
  // Nine records of 56 bytes give 504.
  records = 0;
  for (vexa_segment_record *m = od->segment_map; m != nullptr; m = m->next_record) ++records;
  od->program_header_size = uint64_t{records} * bed->s->sizeof_segment_header;
  return true;
}

// The map and the header array are walked in step, so the answer is right only while both have the
// same order and length. A section in several segments yields the first: .interp gives PT_INTERP
// before its load segment in a map built above.
elf_segment_header *vexa_elf_segment_of_section(vexa *h, vexa_section *section) {
  elf_file_data *td = tdata(h);
  if (td->output == nullptr || td->segment_headers == nullptr) return nullptr;
  elf_segment_header *p = td->segment_headers;
  for (vexa_segment_record *m = td->output->segment_map; m != nullptr; m = m->next_record, ++p)
    for (uint32_t i = 0; i < m->section_count; ++i)
      if (m->section_list[i] == section) return p;
  return nullptr;
}

// Appends a requested program header, so the order of calls is the order of the headers. One such
// request is enough to keep vexa_elf_plan_segments from building its own map. An output that is
// not ELF is accepted and left alone.
bool vexa_record_phdr(vexa *output, uint32_t type, bool flags_valid, uint32_t flags,
                      bool address_valid, uint64_t load_address, bool includes_file_header,
                      bool includes_program_headers, uint32_t section_count,
                      vexa_section **sections) {
  if (!vexa_is_elf(output) || output->format_data == nullptr ||
      tdata(output)->output == nullptr)
    return true;
  auto *m = static_cast<vexa_segment_record *>(
      vexa_pool_zalloc(output, vexa_segment_record_bytes(section_count)));
  if (m == nullptr) return false;
  m->seg_type = type;
  m->seg_flags = flags;
  // The address arrives in target bytes and is stored in octets: 0x100 becomes 0x200 where a byte
  // has two octets.
  m->phys_address = load_address * vexa_section_octets_per_byte(output, nullptr);
  m->flags_given = flags_valid;
  m->phys_address_given = address_valid;
  m->holds_file_header = includes_file_header;
  m->holds_program_headers = includes_program_headers;
  m->section_count = section_count;
  // The pointers are copied into the record, so the caller's array need not outlive the call. It
  // may be null when the count is 0.
  if (section_count != 0) std::memcpy(m->section_list, sections, section_count * sizeof(void *));
  vexa_segment_record **link = &tdata(output)->output->segment_map;
  while (*link != nullptr) link = &(*link)->next_record;
  *link = m;
  return true;
}
