// ELF output: file offsets of every section and of the program-header table,
// the final values of the program headers, and the layout entry point that
// runs numbering, the symbol table, the segment map and the offsets in turn.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <sys/stat.h>

#include <ostrum/text.h>
#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>
#include <vexa/error.h>
#include <vexa/io.h>
#include <vexa/link.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// All bits set, a value no real position reaches. It marks a section whose place is still open,
// and in program_header_size it means that no room for the program headers has been set aside yet.
constexpr uint64_t kNoOffset = ~uint64_t{0};

// Accepts ".ctf" and ".ctf.x" but not ".ctfx": the five compared characters include the second
// dot.
bool is_ctf_name(const char *name) {
  return std::strcmp(name, ".ctf") == 0 || std::strncmp(name, ".ctf.", 5) == 0;
}

bool is_tls(const vexa_section *s) { return (s->flags & THREAD_LOCAL) != 0; }

// Size of a section as a segment counts it.
uint64_t counted_size(const elf_section_header *hdr, const elf_segment_header *p) {
  // Thread-local data without contents exists only once per thread, so it takes no room in the
  // loaded image. A .tbss of 0x20 bytes counts as 0 in a PT_LOAD segment and as 0x20 in PT_TLS.
  if ((hdr->sh_flags & SHF_TLS) != 0 && hdr->sh_type == SHT_NOBITS && p->p_type != PT_TLS)
    return 0;
  return hdr->sh_size;
}

// A: relocatable objects.
void relocatable_layout(vexa *h, vexa_link_info *info) {
  // Sections are packed in header order straight after the ELF header, starting at index 1 because
  // index 0 is the reserved null header.
  elf_file_data *td = tdata(h);
  uint64_t offset = td->header.e_ehsize;
  for (uint32_t i = 1; i < td->section_count; ++i) {
    elf_section_header *hdr = td->section_headers[i];
    vexa_section *s = hdr->section;
    // Sections that get no offset in this pass are collected in this flag. non_load_layout applies
    // the same tests, so a change to one list belongs in the other as well.
    bool later = false;
    if ((hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA) && s == nullptr) later = true;
    if (s != nullptr && (s->flags & ELF_COMPRESS_ON_WRITE) != 0) later = true;
    if (s != nullptr && info != nullptr && is_ctf_name(s->name)) later = true;
    if (s != nullptr && held_address_significance(hdr, info)) later = true;
    if (i == td->symtab_index || i == td->output->strtab_section ||
        i == td->output->shstrtab_section ||
        (td->symtab_shndx_list != nullptr && i == td->symtab_shndx_list->ndx))
      later = true;
    if (later) {
      // The running offset stays as it is, so the next section takes the place this one would have
      // had.
      hdr->sh_offset = kNoOffset;
    } else {
      offset = vexa_elf_place_section_in_file(hdr, offset, true);
    }
  }
  // What is placed afterwards starts here; vexa_elf_lay_out_file puts the symbol table at this
  // position.
  td->output->next_file_pos = static_cast<int64_t>(offset);
  td->output->program_header_size = 0;
}

void print_map_line(vexa_segment_record *m) {
  // The naming function needs 20 bytes, even though it leaves them untouched for the types it has
  // a fixed name for.
  char buffer[20];
  // Output pending on stdout goes out first, so the two streams keep their order when they share a
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%s:", vexa_elf_segment_map_type_name(m->seg_type, buffer));
  // Section names come from the inputs: shown as every message shows names.
  for (uint32_t i = 0; i < m->section_count; ++i) {
    char *shown = ostrum_shown_name(m->section_list[i]->name);
    std::fprintf(stderr, " %s", shown);
    std::free(shown);
  }
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// A gap a script asks for can be of any size: it is written from one block of zeros, in
// pieces, so its memory stays small (a gap too large for the file fails as the write does).
// A gap that starts at or past the end of an ordinary file (the fresh output) reads as zeros
// without them: only its last piece is written, so a script's gap of terabytes takes no
// disk and no time, where writing it would fill the disk first.
bool write_zeros(vexa *h, uint64_t offset, uint64_t count) {
  // Returning before the seek leaves the file position alone when there is nothing to write.
  if (count == 0) return true;
  static const uint8_t zeros[65536] = {};
  if (count > sizeof zeros) {
    // The flush and the stat only decide whether the shortcut can be used. If they fail, the zeros
    // are written in full, so the caller's last error is put back afterwards.
    const vexa_error_code before = vexa_last_error();
    struct stat status;
    if (vexa_file_flush(h) == 0 && vexa_stat(h, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size >= 0 && static_cast<uint64_t>(status.st_size) <= offset) {
      // The count minus one keeps at least one byte for the loop below, and that write gives the
      // file its full length. For 200000 bytes the hole is 3 * 65536 = 196608 and 3392 are
      // written; for 131072 the hole is 65536 and one whole block is written.
      const uint64_t hole = (count - 1) / sizeof zeros * sizeof zeros;
      offset += hole;
      count -= hole;
    }
    vexa_set_error(before);
  }
  if (!seek_to(h, offset)) return false;
  while (count > 0) {
    const int64_t piece = static_cast<int64_t>(count < sizeof zeros ? count : sizeof zeros);
    // A short write counts as failure; nothing is retried.
    if (vexa_file_write(zeros, piece, h) != piece) return false;
    count -= static_cast<uint64_t>(piece);
  }
  return true;
}

// B: executables, shared libraries and core files.
// A program finds its own ELF header (the start-up code of a static C library reads
// its program headers through it) at "__ehdr_start", which the link defines once the
// load segment that maps the file header has its address, relative to the first
// section of that segment so that it moves with the section.
void define_ehdr_start(vexa *h, vexa_link_info *info, const vexa_segment_record *header_load, uint64_t vaddr) {
  // The entry is cast to an ELF link entry further down, so a link without an ELF hash table must
  // leave here.
  if (info->link_table == nullptr || elf_link_table_of(info) == nullptr) return;
  vexa_link_hash_entry *e = vexa_link_find_symbol(info->link_table, "__ehdr_start", false, false, true);
  // Indirect and warning entries stand for another symbol, which is the one to define. The limit
  // of 64 ends a chain that loops; an entry still indirect by then fails the state test below.
  for (int hops = 0; e != nullptr && hops < 64; ++hops) {
    if (e->state == LINK_INDIRECT)
      e = e->u.indirect.target;
    else if (e->state == LINK_WARNING)
      e = e->u.warning.real;
    else
      break;
  }
  // Only a symbol that still lacks a definition is filled in, so one that an input defines itself
  // keeps its own value.
  if (e == nullptr || !(e->state == LINK_NEW || e->state == LINK_UNDEFINED || e->state == LINK_UNDEFINED_WEAK ||
                        e->state == LINK_COMMON))
    return;
  // A header segment without sections has nothing to anchor the symbol to, so the first section of
  // the first loadable segment that has one stands in.
  vexa_section *first = header_load->section_count != 0 ? header_load->section_list[0] : nullptr;
  for (vexa_segment_record *m = tdata(h)->output->segment_map; first == nullptr && m != nullptr;
       m = m->next_record)
    if (m->seg_type == PT_LOAD && m->section_count != 0) first = m->section_list[0];
  e->state = LINK_DEFINED;
  if (first != nullptr) {
    e->u.def.section = first;
    vexa_section_note_definition(first);
    // The headers usually lie below the section, so this difference wraps: with the section at
    // 0x400270 and the headers at 0x400000 the value is -0x270, and adding the section address
    // gives 0x400000 again.
    e->u.def.value = vaddr - first->address;
  } else {
    // With no section in any loadable segment the symbol becomes absolute and holds the address
    // itself.
    e->u.def.section = vexa_abs_section;
    e->u.def.value = vaddr;
  }
  auto *elf_entry = reinterpret_cast<elf_link_entry *>(e);
  elf_entry->defined_by_regular = 1;
  elf_entry->from_non_elf = 0;
}

// Whether the map is a copy's that keeps the loaded image as it was (every
// PT_LOAD record marked by the copy).
bool keeps_source_image(const elf_output_data *od) {
  // A map without a PT_LOAD record keeps no image, so the answer is then false and not vacuously
  // true.
  bool any = false;
  for (const vexa_segment_record *m = od->segment_map; m != nullptr; m = m->next_record) {
    if (m->seg_type != PT_LOAD) continue;
    if (!m->source_image) return false;
    any = true;
  }
  return any;
}

// Gives each segment its addresses, offset and sizes, and each section in it a file offset.
// Segments are visited in sorted order with one running file offset, while the header table stays
// in map order. The numbered steps depend on their order: the offset must agree with the address
// before the headers are folded in, and the section loop adds to the sizes the header steps have
// started.
bool load_layout(vexa *h, vexa_link_info *info) {
  elf_file_data *td = tdata(h);
  elf_output_data *od = td->output;
  const elf_backend_data *bed = backend(h);
  // Octets per address unit. At 1 the multiplications and divisions by it change nothing; they
  // show which values are addresses and which are octets.
  const uint64_t opb = 1;
  const bool core = h->format == VEXA_FORMAT_CORE;
  const bool core_type = td->header.e_type == ET_CORE;

  // Only a copy plans its segments at this point. A link comes with its segment map already in
  // place.
  if (info == nullptr && !vexa_elf_plan_segments(h, info)) return false;
  uint32_t count = 0;
  // The index ties a record to its slot in the header table, whatever order the records are
  // visited in later.
  for (vexa_segment_record *m = od->segment_map; m != nullptr; m = m->next_record)
    m->record_index = count++;

  const uint64_t phsize = bed->s->sizeof_segment_header;
  elf_file_header *eh = &td->header;
  // The table is taken to follow the ELF header directly. Step 7 changes this when a loadable
  // segment holds the table but not the file header.
  eh->e_phoff = count != 0 ? bed->s->sizeof_file_header : 0;
  eh->e_phentsize = count != 0 ? static_cast<uint32_t>(phsize) : 0;
  eh->e_phnum = count;

  uint64_t reserved;
  if (od->program_header_size == kNoOffset) {
    reserved = count;
    od->program_header_size = uint64_t{count} * phsize;
  } else {
    VEXA_ASSERT(od->program_header_size % phsize == 0);
    // Room may have been set aside before the number of segments was final. With 560 bytes
    // reserved and 56 per header there are 10 slots; if 8 are used, offsets still allow for 10
    // while e_phnum says 8.
    reserved = od->program_header_size / phsize;
    VEXA_ASSERT(reserved >= count);
    // The array below is indexed by record, so it must never have fewer slots than there are
    // records.
    if (reserved < count) reserved = count;
  }
  if (count == 0) {
    od->next_file_pos = bed->s->sizeof_file_header;
    return true;
  }

  // The zero fill matters: the steps below add to p_filesz and p_memsz, and fields that no step
  // sets are written as zero. The memory comes from the pool of the output file.
  auto *phdrs = static_cast<elf_segment_header *>(
      vexa_pool_zalloc(h, reserved * sizeof(elf_segment_header)));
  if (phdrs == nullptr) return false;
  td->segment_headers = phdrs;

  const bool source_image = keeps_source_image(od);
  // For a copy that keeps the loaded image: each PT_LOAD section's place in
  // its segment's bytes, in the sorted order of the section list.
  std::vector<std::vector<uint64_t>> source_places(count);
  std::vector<vexa_segment_record *> sorted;
  for (vexa_segment_record *m = od->segment_map; m != nullptr; m = m->next_record) {
    sorted.push_back(m);
    const bool placed = source_image && m->seg_type == PT_LOAD;
    // The notes of a core file keep the order they came in, because step 9 treats the first of
    // them differently from the rest.
    if (m->section_count > 1 && !(core_type && m->seg_type == PT_NOTE)) {
      // The position before sorting is noted because source_offsets follows the old order. After
      // the sort out_index leads from each section back to its own entry.
      for (uint32_t i = 0; i < m->section_count; ++i)
        m->section_list[i]->out_index = static_cast<int32_t>(i);
      std::stable_sort(m->section_list, m->section_list + m->section_count,
                       [](vexa_section *a, vexa_section *b) {
                         return vexa_elf_compare_sections_for_segments(&a, &b) < 0;
                       });
      if (placed)
        for (uint32_t i = 0; i < m->section_count; ++i)
          source_places[m->record_index].push_back(
              m->source_offsets[m->section_list[i]->out_index]);
    } else if (placed) {
      source_places[m->record_index].assign(m->source_offsets, m->source_offsets + m->section_count);
    }
  }
  // A stable sort leaves records that compare equal in map order, which keeps the layout
  // reproducible.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](vexa_segment_record *a, vexa_segment_record *b) {
                     return vexa_elf_compare_segments(&a, &b) < 0;
                   });

  // Without demand paging there is no page to agree with, and 1 lets every offset pass the modulo
  // tests below.
  uint64_t page = 1;
  if ((h->file_flags & D_PAGED) != 0 && bed->max_page_size != 0) page = bed->max_page_size;
  uint64_t offset = bed->s->sizeof_file_header;
  const uint64_t table_size = reserved * phsize;

  vexa_segment_record *header_load = nullptr;
  for (vexa_segment_record *m : sorted) {
    // The search ends at the first record of another type, so it relies on the comparison putting
    // the loadable segments first.
    if (m->seg_type != PT_LOAD) break;
    if (m->holds_program_headers) {
      header_load = m;
      break;
    }
  }
  // When no loadable segment holds the table, its room after the file header is taken now.
  // Otherwise step 3 takes it when that segment is reached, and taking it twice would leave a
  // hole.
  if (header_load == nullptr) offset += table_size;

  const elf_segment_header *first_sorted = nullptr;
  for (size_t j = 0; j < sorted.size(); ++j) {
    vexa_segment_record *m = sorted[j];
    elf_segment_header *p = &phdrs[m->record_index];
    if (j == 0) first_sorted = p;
    if (source_image && m->seg_type == PT_LOAD) {
      // The segment as it was, its bytes back in place; the sections'
      // own bytes are written over them later.
      *p = m->source_header;
      if (m->source_bytes != nullptr &&
          !(seek_to(h, p->p_offset) &&
            vexa_file_write(m->source_bytes, static_cast<int64_t>(p->p_filesz), h) ==
                static_cast<int64_t>(p->p_filesz)))
        return false;
      const std::vector<uint64_t> &places = source_places[m->record_index];
      for (uint32_t i = 0; i < m->section_count; ++i) {
        vexa_section *s = m->section_list[i];
        elf_section_header *hdr = &secdata(s)->this_hdr;
        if ((s->flags & (LOAD | CONTENTS)) == 0) hdr->sh_type = SHT_NOBITS;
        // A section keeps its distance from the start of the segment: with p_offset 0x1000 and a
        // place of 0x40 it lands at 0x1040.
        hdr->sh_offset = p->p_offset + places[i];
        s->file_position = static_cast<int64_t>(hdr->sh_offset);
      }
      // Kept segments need not come in file order, so the running offset only ever grows to the
      // furthest end seen.
      offset = std::max(offset, p->p_offset + p->p_filesz);
      continue;
    }
    // 1.
    p->p_type = m->seg_type;
    p->p_flags = m->seg_flags;
    // The bias shifts the segment start against its first section; without sections it is the
    // whole address.
    if (m->section_count == 0)
      p->p_vaddr = m->vaddr_bias * opb;
    else
      p->p_vaddr = (m->section_list[0]->address + m->vaddr_bias) * opb;
    if (m->phys_address_given)
      p->p_paddr = m->phys_address;
    else if (m->section_count == 0)
      p->p_paddr = 0;
    else
      p->p_paddr = (m->section_list[0]->load_address + m->vaddr_bias) * opb;
    // 2.
    if (m->seg_type == PT_LOAD && (h->file_flags & D_PAGED) != 0) {
      // The given alignment stays in page and so also applies to later segments that bring none of
      // their own.
      if (m->seg_align_given) page = m->seg_align;
      p->p_align = page;
    } else if (m->seg_align_given) {
      p->p_align = m->seg_align;
    } else if (m->section_count == 0) {
      p->p_align = uint64_t{1} << bed->s->log2_file_align;
    }
    // 3.
    if (m == header_load) {
      // p_offset is the start of the table here. Step 7 needs it for e_phoff and for the distance
      // back from the first section. When the file header is held too, the segment starts at
      // offset 0 and the zeroed field is already right.
      if (!m->holds_file_header) p->p_offset = offset;
      offset += table_size;
    }
    // 4.
    uint64_t adjust = 0;
    bool no_contents = false;
    if (p->p_type == PT_LOAD && m->section_count != 0) {
      uint64_t align;
      if (m->seg_align_given) {
        align = m->seg_align;
      } else {
        unsigned largest = 0;
        for (uint32_t i = 0; i < m->section_count; ++i)
          largest = std::max(largest, m->section_list[i]->align_log2);
        // A section aligned more strictly than a page raises the modulus, so that its file offset
        // agrees with its address to that alignment too.
        align = std::max<uint64_t>(page, uint64_t{1} << largest);
      }
      no_contents = true;
      for (uint32_t i = 0; i < m->section_count; ++i) {
        vexa_section *s = m->section_list[i];
        // A section that is neither loaded nor has contents brings no bytes. It must be marked
        // before the test on the next line, which decides whether the segment takes file space.
        if ((s->flags & (LOAD | CONTENTS)) == 0) secdata(s)->this_hdr.sh_type = SHT_NOBITS;
        if (secdata(s)->this_hdr.sh_type != SHT_NOBITS) no_contents = false;
      }
      uint64_t modulus = align * opb;
      if (modulus == 0) modulus = 1;
      // Moves the offset up to the next value congruent to the address. With address 0x401120,
      // offset 0x2f0 and modulus 0x1000 this adds 0xe30 and gives 0x1120. Unsigned wrap does no
      // harm when the address is below the offset, since a power of two divides the wrap.
      uint64_t off_adjust = (p->p_vaddr - offset) % modulus;
      // Some targets must not have one file page mapped by two segments. With 0x1000 pages, offset
      // 0x1200 and address 0x402300 the padding is 0x100, which stays in the page just used, so a
      // whole page is added and the segment starts at 0x2300.
      if (j != 0 && (h->file_flags & D_PAGED) != 0 &&
          (bed->feature_bits & ELF_FEATURE_NO_PAGE_ALIAS) != 0 && offset % page != 0 &&
          (offset + off_adjust) / page == offset / page)
        off_adjust += page;
      offset += off_adjust;
      // A segment copied whole goes back to its input file offset when that
      // lies ahead and agrees with its address: the gaps the input's writer
      // left are kept, so the other segments' offsets still name its bytes.
      const elf_segment_header &was = m->source_header;
      if (m->source_given && !no_contents && !m->holds_file_header &&
          !m->holds_program_headers && was.p_filesz != 0 && was.p_offset > offset &&
          (was.p_offset - offset) % modulus == 0) {
        off_adjust += was.p_offset - offset;
        offset = was.p_offset;
      }
      // Only a segment without contents may give its padding back; otherwise real bytes lie behind
      // it.
      if (no_contents) adjust = off_adjust;
    }
    // 5.
    if (p->p_type == PT_DYNAMIC && m->section_count >= 2 &&
        std::strcmp(m->section_list[0]->name, ".dynamic") != 0) {
      // Loaders read the dynamic array from the start of this segment, so another section in front
      // would be taken for its entries.
      _vexa_report_error(
          "%pB: The first section in the PT_DYNAMIC segment is not the .dynamic section", h);
      vexa_set_error(VEXA_E_BAD_VALUE);
      return false;
    }
    if (p->p_type == PT_NOTE)
      for (uint32_t i = 0; i < m->section_count; ++i)
        secdata(m->section_list[i])->this_hdr.sh_type = SHT_NOTE;
    // 6.
    if (m->holds_file_header) {
      if (!m->flags_given) p->p_flags |= PF_R;
      // The segment starts with the ELF header itself; step 7 adds the table and step 8 the gap up
      // to the first section.
      p->p_filesz = p->p_memsz = bed->s->sizeof_file_header;
      if (p->p_type == PT_LOAD && m->section_count != 0) {
        // The segment begins at file offset 0, so its address is the first section's address less
        // the current offset. With 0x400270 and offset 0x270 it becomes 0x400000. An address below
        // the offset would wrap below zero, which means the headers do not fit in front of the
        // section.
        if (p->p_vaddr < offset || (!m->phys_address_given && p->p_paddr < offset)) {
          _vexa_report_error("%pB: not enough room for program headers, try linking with -N",
                             h);
          vexa_set_error(VEXA_E_BAD_VALUE);
          return false;
        }
        p->p_vaddr -= offset;
        if (!m->phys_address_given) p->p_paddr -= offset;
      } else if (p->p_type != PT_LOAD && first_sorted != nullptr && first_sorted != p &&
                 sorted[0]->holds_file_header) {
        // A segment of another type that names the file header sees it where the first segment in
        // sorted order maps it.
        p->p_vaddr = first_sorted->p_vaddr;
        if (!m->phys_address_given) p->p_paddr = first_sorted->p_paddr;
      }
    }
    // 7.
    if (m->holds_program_headers) {
      if (!m->flags_given) p->p_flags |= PF_R;
      // Added and not assigned, because step 6 may already have counted the file header: 0x40 plus
      // ten headers of 56 bytes gives 0x270.
      p->p_filesz += table_size;
      p->p_memsz += table_size;
      if (!m->holds_file_header) {
        if (p->p_type == PT_LOAD) {
          eh->e_phoff = p->p_offset;
          if (m->section_count != 0) {
            // The segment now starts at the table, so its address goes back by the distance from
            // the table to the first section, padding included.
            p->p_vaddr -= offset - p->p_offset;
            if (!m->phys_address_given) p->p_paddr -= offset - p->p_offset;
          }
        } else if (header_load != nullptr && header_load->holds_file_header) {
          const elf_segment_header *hp = &phdrs[header_load->record_index];
          // The table follows the file header in memory as it does in the file: a load address of
          // 0x400000 and a 0x40 byte header give 0x400040. The header segment must have its final
          // address by now, which holds because loadable segments are visited first.
          p->p_vaddr = hp->p_vaddr + bed->s->sizeof_file_header;
          if (!m->phys_address_given) p->p_paddr = hp->p_paddr + bed->s->sizeof_file_header;
          p->p_offset = hp->p_offset + bed->s->sizeof_file_header;
        } else {
          p->p_offset = bed->s->sizeof_file_header;
        }
      }
    }
    // 8.
    if (p->p_type == PT_LOAD || (core && p->p_type == PT_NOTE)) {
      if (!m->holds_file_header && !m->holds_program_headers) {
        if (no_contents) {
          // No byte is read from this segment, so only the remainder of its offset matters. Offset
          // 0x3120 with 0x1000 pages is stored as 0x120.
          uint64_t modulus = std::max<uint64_t>(std::max<uint64_t>(page, p->p_align), 1);
          p->p_offset = offset % modulus;
        } else {
          p->p_offset = offset;
        }
      } else {
        // Covers the padding between the headers and the first section. With 0x270 header bytes
        // from offset 0 and a first section at 0x1000 the gap is 0xd90. It is always mapped, but
        // counts as file bytes only when contents follow.
        uint64_t gap = offset - (p->p_offset + p->p_filesz);
        p->p_memsz += gap;
        if (!no_contents) p->p_filesz += gap;
      }
    }
    // A loadable segment without sections that a copy sized keeps that
    // size, with its file offset congruent to its address as loaders ask.
    if (p->p_type == PT_LOAD && m->section_count == 0 && m->seg_size_given) {
      p->p_memsz = std::max(p->p_memsz, m->seg_size);
      if (p->p_filesz == 0) {
        uint64_t modulus = std::max<uint64_t>(std::max<uint64_t>(page, p->p_align), 1);
        p->p_offset = p->p_vaddr % modulus;
      }
    }
    // 9.
    bool core_note = core && p->p_type == PT_NOTE;
    for (uint32_t i = 0; i < m->section_count; ++i) {
      vexa_section *s = m->section_list[i];
      elf_section_header *hdr = &secdata(s)->this_hdr;
      uint64_t align = uint64_t{1} << s->align_log2;
      bool nobits = hdr->sh_type == SHT_NOBITS;
      if (core_note) {
        if (i == 0) {
          s->file_position = static_cast<int64_t>(offset);
          hdr->sh_offset = offset;
          // The first section stands for the whole note segment. It takes no memory, since notes
          // in a core file are read from the file, and the other sections are emptied so that
          // nothing is counted twice.
          p->p_filesz = s->size;
          p->p_memsz = 0;
          p->p_align = 1;
          offset += s->size;
        } else {
          s->file_position = 0;
          s->size = 0;
          s->flags = 0;
        }
        continue;
      }
      if (p->p_type == PT_LOAD || p->p_type == PT_TLS) {
        // Selects the sections that take up addresses in this segment. Zero-filled thread-local
        // data passes only for PT_TLS, because in a loadable segment the next section may start at
        // the same address.
        if (!nobits || ((hdr->sh_flags & SHF_ALLOC) != 0 &&
                        (!is_tls(s) || p->p_type == PT_TLS))) {
          uint64_t start = s->load_address * opb;
          uint64_t end = p->p_paddr + p->p_memsz;
          uint64_t diff = 0;
          if (start != end) {
            // The section would start inside what is already laid out, or the end has wrapped past
            // the top of the address space. Its load address moves up to the end and no gap is
            // added.
            if (start < end || end < p->p_paddr) {
              _vexa_report_error("%pB: section %pA lma %#" PRIx64 " adjusted to %#" PRIx64, h, s,
                                 start / opb, end / opb);
              s->load_address = end / opb;
            } else {
              // The hole up to the section's load address belongs to the segment: with the end at
              // 0x401123 and the section at 0x401130, p_memsz grows by 0xd.
              diff = start - end;
              p->p_memsz += diff;
            }
          }
          if (p->p_type == PT_LOAD) {
            // Contents after zero-filled sections force those zeros into the file, since a segment
            // can leave out only its tail. With p_filesz 0x100, p_memsz 0x180 and an 8 byte gap,
            // memory is now 0x188 and 0x88 zeros are written before the section.
            if (!nobits && p->p_filesz + diff < p->p_memsz) {
              uint64_t gap = p->p_memsz - p->p_filesz;
              if (!write_zeros(h, offset, gap)) return false;
              diff = gap;
            }
            if (!nobits) {
              // File contents follow the padding now, so none of it may be given back in step 12.
              adjust = 0;
              offset += diff;
              p->p_filesz += diff;
            } else if (i == 0) {
              // A zero-filled section at the start moves the offset to agree with its address, but
              // the move is noted in adjust so that it costs no file space if nothing with
              // contents comes later.
              offset += diff;
              adjust += diff;
            }
          } else if (!nobits) {
            p->p_filesz += diff;
          }
        }
      }
      if (p->p_type == PT_LOAD && nobits && is_tls(s) && (hdr->sh_flags & SHF_ALLOC) != 0) {
        // Gets a position so that its header is complete, while the offset and both sizes stay as
        // they are.
        s->file_position = static_cast<int64_t>(offset);
        hdr->sh_offset = offset;
      } else if (p->p_type == PT_LOAD) {
        s->file_position = static_cast<int64_t>(offset);
        hdr->sh_offset = offset;
        if (!nobits) {
          offset += hdr->sh_size;
          p->p_filesz += hdr->sh_size;
          if ((hdr->sh_flags & SHF_ALLOC) != 0) p->p_memsz += hdr->sh_size;
        } else if ((hdr->sh_flags & SHF_ALLOC) != 0 && !is_tls(s)) {
          p->p_memsz += hdr->sh_size;
        }
      } else {
        if (!nobits) {
          // The offset does not move here: these sections lie in a loadable segment as well, and
          // that segment places them. Only the sizes are summed.
          p->p_filesz += hdr->sh_size;
          if ((hdr->sh_flags & SHF_ALLOC) != 0) p->p_memsz += hdr->sh_size;
        } else {
          if (is_tls(s) && hdr->sh_offset == 0) {
            // Finds a position congruent to the address without taking file space. Offset 0x1234,
            // address 0x404010 and alignment 0x10 give 0x1240.
            uint64_t pos = offset + (hdr->sh_addr - offset) % align;
            hdr->sh_offset = pos;
            s->file_position = static_cast<int64_t>(pos);
          }
          if ((hdr->sh_flags & SHF_ALLOC) != 0 && (p->p_type == PT_TLS || !is_tls(s)))
            p->p_memsz += hdr->sh_size;
        }
      }
      // The strictest section sets the alignment of the segment, except where one was given or
      // where step 2 has already set the page size.
      if (p->p_align < align && !m->seg_align_given &&
          !(p->p_type == PT_LOAD && (h->file_flags & D_PAGED) != 0))
        p->p_align = align;
      if (!m->flags_given) {
        // Permissions are the union over the sections, so a single writable section makes the
        // whole segment writable.
        p->p_flags |= PF_R;
        if ((hdr->sh_flags & SHF_EXECINSTR) != 0) p->p_flags |= PF_X;
        if ((hdr->sh_flags & SHF_WRITE) != 0) p->p_flags |= PF_W;
      }
    }
    // 10.
    if (p->p_type == PT_PHDR && header_load == nullptr) {
      bool allowed = bed->allow_uncovered_phdr != nullptr && bed->allow_uncovered_phdr(h, phdrs, m);
      if (!allowed) {
        _vexa_report_error("%pB: error: PHDR segment not covered by LOAD segment", h);
        // A copy ends here with failure. A link passes the message on through its callback and
        // continues the layout.
        if (info == nullptr) return false;
        if (info->callback_table != nullptr && info->callback_table->info_message != nullptr)
          info->callback_table->info_message("%X");
      }
    }
    // 11.
    if (p->p_type == PT_LOAD && !core) {
      // A segment placed away from its first section's address on purpose
      // (a copy of an input whose addresses disagreed) holds its sections by
      // load address and file position alone.
      const vexa_section *lead = m->section_count != 0 ? m->section_list[0] : nullptr;
      // In a copy the addresses are tested only when the segment is shifted by the same amount
      // from its lead section in both address kinds. A link is tested unless the next loop turns
      // it off.
      bool test_addresses = info != nullptr || lead == nullptr ||
                            p->p_vaddr - lead->address * opb ==
                                p->p_paddr - lead->load_address * opb;
      for (uint32_t i = 1; i < m->section_count; ++i) {
        const elf_section_header *a = &secdata(m->section_list[i - 1])->this_hdr;
        const elf_section_header *b = &secdata(m->section_list[i])->this_hdr;
        // Two sections with contents at one address are overlays. They cannot both fit by address,
        // so only file ranges are compared for the segment.
        if (a->sh_addr == b->sh_addr && counted_size(a, p) != 0 && counted_size(b, p) != 0)
          test_addresses = false;
      }
      for (uint32_t i = 0; i < m->section_count; ++i) {
        vexa_section *s = m->section_list[i];
        const elf_section_header *hdr = &secdata(s)->this_hdr;
        // A section that falls outside is reported with the segment's section list, but the layout
        // goes on.
        if (!vexa_elf_segment_holds_section(hdr, p, test_addresses, false) &&
            !(is_tls(s) && hdr->sh_type == SHT_NOBITS)) {
          _vexa_report_error("%pB: section `%pA' can't be allocated in segment %d", h, s,
                             static_cast<int>(j));
          print_map_line(m);
        }
      }
    }
    // 12.
    offset -= adjust;
  }
  od->next_file_pos = static_cast<int64_t>(offset);
  // This has to wait for the loop, since steps 6 and 7 still move the address of the header
  // segment. It applies only to links, which have a symbol table to define the symbol in.
  if (info != nullptr && header_load != nullptr && header_load->holds_file_header)
    define_ehdr_start(h, info, header_load, phdrs[header_load->record_index].p_vaddr / opb);
  return true;
}

// C: sections outside every segment.
bool non_load_layout(vexa *h, vexa_link_info *info) {
  elf_file_data *td = tdata(h);
  elf_output_data *od = td->output;
  const elf_backend_data *bed = backend(h);
  uint64_t offset = static_cast<uint64_t>(od->next_file_pos);
  const bool debug_only = vexa_elf_is_debug_only_file(h);
  for (uint32_t i = 1; i < td->section_count; ++i) {
    elf_section_header *hdr = td->section_headers[i];
    vexa_section *s = hdr->section;
    // load_layout leaves both fields equal for the sections it places, so equality with a nonzero
    // position means the section is done. For this reason load_layout must run first.
    if (s != nullptr && s->file_position != 0 &&
        (hdr->sh_offset == static_cast<uint64_t>(s->file_position))) {
      continue;
    }
    // Has nothing to store and is not loaded, so it takes the current offset and no room.
    if (s != nullptr && hdr->sh_type == SHT_NOBITS && s->file_position == 0 &&
        s->contents == nullptr && (hdr->sh_flags & SHF_ALLOC) == 0) {
      hdr->sh_offset = offset;
      continue;
    }
    if ((hdr->sh_flags & SHF_ALLOC) != 0) {
      if (s != nullptr && hdr->sh_offset != 0) continue;  // placed in a segment
      // Loaders would not map this section, hence the warning. An empty one loses nothing, and in
      // a debug-only file the allocated sections have no bytes to map.
      if (hdr->sh_size != 0 && !debug_only)
        _vexa_report_error("%pB: warning: allocated section `%s' not in segment", h,
                           s != nullptr ? s->name : "*unknown*");
      uint64_t a;
      if ((h->file_flags & D_PAGED) != 0 && hdr->sh_size != 0)
        a = bed->max_page_size != 0 ? bed->max_page_size : 1;
      else
        a = hdr->sh_addralign != 0 ? hdr->sh_addralign : 1;
      // Only a section with file contents needs its offset to agree with its address; one
      // without takes no file space and is not moved ahead (with a 2^30 alignment that
      // would pad the file by up to a gigabyte).
      if (hdr->sh_type != SHT_NOBITS) offset += (hdr->sh_addr - offset) % a;
      hdr->sh_offset = offset;
      if (s != nullptr) s->file_position = static_cast<int64_t>(offset);
      if (hdr->sh_type != SHT_NOBITS) offset += hdr->sh_size;
      continue;
    }
    bool later = false;
    if ((hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA) && s == nullptr) later = true;
    if (s != nullptr && (s->flags & ELF_COMPRESS_ON_WRITE) != 0) later = true;
    if (s != nullptr && info != nullptr && is_ctf_name(s->name)) later = true;
    if (s != nullptr && held_address_significance(hdr, info)) later = true;
    if (i == td->symtab_index || i == od->strtab_section || i == od->shstrtab_section ||
        (td->symtab_shndx_list != nullptr && i == td->symtab_shndx_list->ndx))
      later = true;
    if (later)
      hdr->sh_offset = kNoOffset;
    else
      offset = vexa_elf_place_section_in_file(hdr, offset, true);
  }
  od->next_file_pos = static_cast<int64_t>(offset);

  // 5. Non-load program headers.
  elf_segment_header *p = td->segment_headers;
  // The table was filled by record_index, so stepping the record, the header and the index
  // together keeps them on the same segment.
  uint32_t index = 0;
  for (vexa_segment_record *m = od->segment_map; m != nullptr && p != nullptr;
       m = m->next_record, ++p, ++index) {
    if (m->seg_type == PT_GNU_RELRO) {
      // Without link information the range comes from the record itself.
      if (info != nullptr || m->section_count == 0 || !m->seg_size_given) {
        if (info == nullptr && m->section_count != 0 && !m->seg_size_given)
          _vexa_fatal_abort(__FILE__, __LINE__, "assign_file_positions_for_non_load_sections");
        std::memset(p, 0, sizeof *p);
        continue;
      }
      uint64_t start = m->section_list[0]->address;
      uint64_t end = start + m->seg_size;
      // Catches an empty range as well as a size that wraps past the top of the address space. The
      // cleared header has type PT_NULL, which loaders skip.
      if (end <= start) {
        std::memset(p, 0, sizeof *p);
        continue;
      }
      bool done = false;
      elf_segment_header *lp = td->segment_headers;
      for (vexa_segment_record *lm = od->segment_map; lm != nullptr && !done;
           lm = lm->next_record, ++lp) {
        if (lm->seg_type != PT_LOAD || lm->section_count == 0) continue;
        vexa_section *last = lm->section_list[lm->section_count - 1];
        // Zero-filled thread-local data at the end takes no room in the loadable segment, so it
        // must not stretch the range that is compared.
        uint64_t lend = last->address +
                        ((is_tls(last) && (last->flags & LOAD) == 0) ? 0 : last->size);
        // The two ranges must share at least one byte; touching is not enough. The first loadable
        // segment that passes is the only one searched.
        if (!(lend > start && lm->section_list[0]->address < end)) continue;
        for (uint32_t k = 0; k < lm->section_count; ++k) {
          vexa_section *s = lm->section_list[k];
          if (s->address >= start && s->address < end && s->size != 0) {
            // A copy's RELRO starts at its own first section even when that
            // one takes no room in the loadable segment (thread-local data
            // without contents): the protected range stays the input's.
            uint64_t lead = 0;
            // The file position and the load address must both be at least as large as the lead,
            // or subtracting it would wrap.
            if (info == nullptr && static_cast<uint64_t>(s->file_position) >= s->address - start &&
                s->load_address >= s->address - start)
              lead = s->address - start;
            // With the range starting at 0x403dc0 and the first sized section at 0x403de0, file
            // position 0x2de0, the lead is 0x20. The header then names address 0x403dc0 and offset
            // 0x2dc0.
            p->p_vaddr = s->address - lead;
            p->p_paddr = s->load_address - lead;
            p->p_offset = static_cast<uint64_t>(s->file_position) - lead;
            p->p_memsz = end - p->p_vaddr;
            const uint64_t file_end = lp->p_vaddr + lp->p_filesz;
            uint64_t limit = file_end - s->address;
            // The lead is file bytes only when the segment has any from s on.
            if (lead != 0) limit = file_end > s->address ? file_end - p->p_vaddr : 0;
            // The protected range may run past the file bytes of its loadable segment into zero
            // fill; those bytes count in memory only.
            p->p_filesz = std::min(p->p_memsz, limit);
            if (!m->seg_align_given) p->p_align = 1;
            if (!m->flags_given) p->p_flags = PF_R;
            done = true;
            break;
          }
        }
        break;
      }
      if (!done) std::memset(p, 0, sizeof *p);
      continue;
    }
    if (m->seg_type == PT_GNU_STACK) {
      // There are no sections to derive a size from, so only a size that was given is recorded.
      if (m->seg_size_given) p->p_memsz = m->seg_size;
      continue;
    }
    if (m->section_count == 0 || m->seg_type == PT_LOAD ||
        (h->format == VEXA_FORMAT_CORE && m->seg_type == PT_NOTE))
      continue;
    if (m->seg_type == PT_PHDR) {
      // The header already describes the table itself from step 7. Emptying the list keeps
      // sections out of that range.
      m->section_count = 0;
      continue;
    }
    // The code below derives offset and size from sections alone, which would drop the headers
    // from the range.
    if (m->holds_file_header || m->holds_program_headers) {
      _vexa_report_error(
          "%pB: error: non-load segment %d includes file header and/or program header", h,
          static_cast<int>(index));
      return false;
    }
    vexa_section *first = m->section_list[0];
    p->p_offset = static_cast<uint64_t>(first->file_position);
    p->p_filesz = 0;
    // Searches backwards for the last section with contents, since zero-filled ones at the end add
    // no file bytes. A first section at 0x2d00 and a last one at 0x2d40 of 0x10 bytes give 0x50,
    // gaps included. If none has contents the size stays 0.
    for (uint32_t k = m->section_count; k-- > 0;) {
      const elf_section_header *hdr = &secdata(m->section_list[k])->this_hdr;
      if (hdr->sh_type != SHT_NOBITS) {
        p->p_filesz = static_cast<uint64_t>(m->section_list[k]->file_position) + hdr->sh_size -
                      p->p_offset;
        break;
      }
    }
  }
  return true;
}

// A copy that left every loadable segment as it was keeps the input's
// program headers of the segments whose sections came through whole: they
// name the same bytes as before, and deriving them again from the sections
// would move a segment that starts in a section taking no room (thread-local
// data without contents at the start of RELRO) or whose offset the input's
// writer chose freely.
void keep_copied_headers(vexa *h) {
  elf_file_data *td = tdata(h);
  elf_output_data *od = td->output;
  if (td->segment_headers == nullptr) return;
  // A kept image has its loadable segments as they were by construction.
  bool keep = true;
  const bool whole = keeps_source_image(od);
  const elf_segment_header *p = td->segment_headers;
  // One loadable segment that differs is enough to drop the source headers for the whole file,
  // because headers of other segments name addresses and offsets inside it.
  for (const vexa_segment_record *m = od->segment_map; m != nullptr && keep && !whole;
       m = m->next_record, ++p) {
    if (m->seg_type != PT_LOAD) continue;
    const elf_segment_header &q = m->source_header;
    // An input without physical addresses has its load addresses set equal to the virtual ones, so
    // that is what the new value is compared with. The offset counts only when the segment has
    // file bytes.
    if (!m->source_given || p->p_vaddr != q.p_vaddr ||
        p->p_paddr != (m->paddr_unnamed ? q.p_vaddr : q.p_paddr) ||
        p->p_filesz != q.p_filesz || p->p_memsz != q.p_memsz ||
        (q.p_filesz != 0 && p->p_offset != q.p_offset))
      keep = false;
  }
  // Headers that named no physical address name none in the copy either.
  elf_segment_header *out = td->segment_headers;
  for (const vexa_segment_record *m = od->segment_map; m != nullptr; m = m->next_record, ++out) {
    if (keep && m->source_given) {
      *out = m->source_header;
    } else if (keep && whole && m->source_follows_file) {
      // The position and length in the new file are saved across the copy; addresses, memory size,
      // flags and alignment come from the input.
      const uint64_t offset = out->p_offset, filesz = out->p_filesz;
      *out = m->source_header;
      out->p_offset = offset;
      out->p_filesz = filesz;
    } else if (m->paddr_unnamed) {
      out->p_paddr = 0;
    }
  }
}

}  // namespace

// The result is either a constant or the caller's buffer, so it is valid only as long as that
// buffer is and must not be freed.
const char *vexa_elf_segment_map_type_name(uint32_t type, char buffer[20]) {
  switch (type) {
    case PT_NULL: return "NULL";
    case PT_LOAD: return "LOAD";
    case PT_DYNAMIC: return "DYNAMIC";
    case PT_INTERP: return "INTERP";
    case PT_NOTE: return "NOTE";
    case PT_SHLIB: return "SHLIB";
    case PT_PHDR: return "PHDR";
    case PT_TLS: return "TLS";
    case PT_GNU_EH_FRAME: return "EH_FRAME";
    case PT_GNU_STACK: return "STACK";
    case PT_GNU_RELRO: return "RELRO";
    default: break;
  }
  // The number is the distance from the start of the range: 0x70000001 gives "LOPROC+0000001". It
  // has at most seven digits, so the longest text takes 15 bytes with its terminator.
  if (type >= 0x70000000u && type <= 0x7fffffffu)
    std::snprintf(buffer, 20, "LOPROC+%7.7x", type - 0x70000000u);
  else if (type >= 0x60000000u && type <= 0x6fffffffu)
    std::snprintf(buffer, 20, "LOOS+%7.7x", type - 0x60000000u);
  else
    std::snprintf(buffer, 20, "%8.8x", type);
  return buffer;
}

uint64_t vexa_elf_place_section_in_file(elf_section_header *hdr, uint64_t offset, bool align) {
  // A section without file contents takes no file space: rounding its offset up to its
  // alignment would pad the file with bytes nobody reads (a 2^30-aligned .bss would make a
  // gigabyte object), so it sits at the current offset and the next section follows there.
  if (align && hdr->sh_addralign > 1 && hdr->sh_type != SHT_NOBITS) {
    // Relies on the alignment being a power of two, so that the mask clears the low bits: offset
    // 0x123 with alignment 0x10 becomes 0x130.
    uint64_t mask = hdr->sh_addralign - 1;
    uint64_t rounded;
    if (__builtin_add_overflow(offset, mask, &rounded)) {
      // An offset that cannot be rounded within 64 bits becomes the marker for no offset, where
      // the wrapped sum would point back to the start of the file.
      offset = kNoOffset;
    } else {
      offset = rounded & ~mask;
    }
  }
  hdr->sh_offset = offset;
  if (hdr->section != nullptr) hdr->section->file_position = static_cast<int64_t>(offset);
  // Adding a size to the marker would wrap it to a small number that looks valid, so it is
  // returned unchanged.
  if (hdr->sh_type != SHT_NOBITS && offset != kNoOffset) offset += hdr->sh_size;
  return offset;
}

// True when no allocated section other than a note has contents, the form left when the loaded
// parts are stripped from a program. A file without section headers gives no evidence and counts
// as false.
bool vexa_elf_is_debug_only_file(vexa *h) {
  elf_file_data *td = tdata(h);
  if (td == nullptr || td->section_headers == nullptr) return false;
  for (uint32_t i = 1; i < td->section_count; ++i) {
    const elf_section_header *hdr = td->section_headers[i];
    if (hdr != nullptr && (hdr->sh_flags & SHF_ALLOC) != 0 && hdr->sh_type != SHT_NOTE &&
        hdr->sh_type != SHT_NOBITS)
      return false;
  }
  return true;
}

// Compares file ranges for sections with contents and, on request, memory ranges for allocated
// ones. Without strict an empty section exactly at the end of the segment is still held; with
// strict it is not.
bool vexa_elf_segment_holds_section(const elf_section_header *hdr,
                                    const elf_segment_header *p, bool test_addresses,
                                    bool strict) {
  const bool tls = (hdr->sh_flags & SHF_TLS) != 0;
  const bool alloc = (hdr->sh_flags & SHF_ALLOC) != 0;
  const uint64_t size = counted_size(hdr, p);
  if (tls && !(p->p_type == PT_TLS || p->p_type == PT_GNU_RELRO || p->p_type == PT_LOAD))
    return false;
  if (!tls && (p->p_type == PT_TLS || p->p_type == PT_PHDR)) return false;
  if (!alloc && (p->p_type == PT_LOAD || p->p_type == PT_DYNAMIC ||
                 p->p_type == PT_GNU_EH_FRAME || p->p_type == PT_GNU_STACK ||
                 p->p_type == PT_GNU_RELRO ||
                 (p->p_type >= PT_GNU_MBIND_LO_TYPE && p->p_type <= PT_GNU_MBIND_LO_TYPE + 4095)))
    return false;
  if (hdr->sh_type != SHT_NOBITS) {
    if (hdr->sh_offset < p->p_offset) return false;
    // The start is subtracted before the size is compared, so no sum can overflow. In a segment of
    // 0x100 bytes, a section at 0xf0 fits with size 0x10 and fails with 0x11.
    uint64_t rel = hdr->sh_offset - p->p_offset;
    if (rel > p->p_filesz || size > p->p_filesz - rel) return false;
    if (strict && (p->p_filesz == 0 || rel > p->p_filesz - 1)) return false;
  }
  if (test_addresses && alloc) {
    if (hdr->sh_addr < p->p_vaddr) return false;
    uint64_t rel = hdr->sh_addr - p->p_vaddr;
    if (rel > p->p_memsz || size > p->p_memsz - rel) return false;
    if (strict && (p->p_memsz == 0 || rel > p->p_memsz - 1)) return false;
  }
  // An empty section on the edge of these segments could belong to either neighbour, so it counts
  // only when it lies strictly inside.
  if ((p->p_type == PT_DYNAMIC || p->p_type == PT_NOTE) && p->p_memsz != 0 && hdr->sh_size == 0) {
    if (hdr->sh_type != SHT_NOBITS &&
        !(hdr->sh_offset > p->p_offset && hdr->sh_offset < p->p_offset + p->p_filesz))
      return false;
    if (alloc && !(hdr->sh_addr > p->p_vaddr && hdr->sh_addr < p->p_vaddr + p->p_memsz))
      return false;
  }
  return true;
}

bool vexa_elf_adjust_headers(vexa *h, vexa_link_info *info) {
  elf_file_data *td = tdata(h);
  if (info != nullptr && info->output_kind == LINK_OUTPUT_PIE) {
    bool any = false;
    uint64_t lowest = ~uint64_t{0};
    for (uint32_t i = 0; i < td->header.e_phnum; ++i)
      if (td->segment_headers[i].p_type == PT_LOAD) {
        any = true;
        lowest = std::min(lowest, td->segment_headers[i].p_vaddr);
      }
    // A position-independent executable is linked to start at address 0. If its lowest loadable
    // segment lies elsewhere, or there is none, the file is marked as an ordinary executable.
    if (!any || lowest != 0) td->header.e_type = ET_EXEC;
  }
  return true;
}

bool _vexa_elf_assign_file_positions(vexa *h, vexa_link_info *info) {
  elf_file_data *td = tdata(h);
  const elf_backend_data *bed = backend(h);
  // Only files that are neither executable, shared nor core lack segments and take the simple
  // path.
  if ((h->file_flags & (EXEC_P | DYNAMIC)) == 0 && h->format != VEXA_FORMAT_CORE) {
    relocatable_layout(h, info);
  } else {
    if (!load_layout(h, info)) return false;
    if (!non_load_layout(h, info)) return false;
    // Runs last because it replaces values that both passes have derived. A link has no source
    // headers to keep.
    if (info == nullptr) keep_copied_headers(h);
  }
  // A target's own hook replaces the default. It must come after the layout, whose segment
  // addresses it reads, and before the table is written.
  bool ok = bed->adjust_headers != nullptr ? bed->adjust_headers(h, info)
                                           : vexa_elf_adjust_headers(h, info);
  if (!ok) return false;
  // Writes e_phnum headers, which can be fewer than the slots the layout left room for.
  if (td->header.e_phnum != 0) {
    if (!seek_to(h, td->header.e_phoff)) return false;
    if (bed->s->emit_segment_headers != nullptr) {
      if (bed->s->emit_segment_headers(h, td->segment_headers, td->header.e_phnum) != 0)
        return false;
    } else {
      int r = bed->s->address_bits == 64
                  ? vexa_elf64_write_segment_headers(h, td->segment_headers, td->header.e_phnum)
                  : vexa_elf32_write_segment_headers(h, td->segment_headers, td->header.e_phnum);
      if (r != 0) return false;
    }
  }
  return true;
}

bool vexa_elf_lay_out_file(vexa *h, vexa_link_info *info) {
  // The layout happens once per output file; later calls succeed without moving anything.
  if (h->output_begun) return true;
  if (!vexa_is_elf(h) || h->format_data == nullptr || tdata(h)->output == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return false;
  }
  const elf_backend_data *bed = backend(h);
  elf_file_data *td = tdata(h);
  if (bed->begin_write_hook != nullptr) bed->begin_write_hook(h, info);
  elf_strtab *strings = nullptr;
  // Numbering comes first, since the layout walks the numbered section headers and tests the
  // symbol table indexes. The string table handed back here belongs to this function and is
  // released on each path below.
  if (!_vexa_elf_number_and_build_symtab(h, info, &strings)) return false;
  if (!_vexa_elf_assign_file_positions(h, info)) {
    if (strings != nullptr) _vexa_elf_strtab_destroy(strings);
    return false;
  }
  if (strings != nullptr) {
    uint64_t offset = static_cast<uint64_t>(td->output->next_file_pos);
    // The tables that had no offset in the main pass follow each other here: symbols, their
    // extended section indexes if there are any, then the strings.
    offset = vexa_elf_place_section_in_file(&td->symtab_hdr, offset, true);
    if (td->symtab_shndx_list != nullptr && td->symtab_shndx_list->hdr.sh_size != 0)
      offset = vexa_elf_place_section_in_file(&td->symtab_shndx_list->hdr, offset, true);
    offset = vexa_elf_place_section_in_file(&td->strtab_hdr, offset, true);
    td->output->next_file_pos = static_cast<int64_t>(offset);
    // The strings can be written at once because the string table has just been given its offset.
    bool ok = seek_to(h, td->strtab_hdr.sh_offset) && _vexa_elf_strtab_write(h, strings);
    _vexa_elf_strtab_destroy(strings);
    if (!ok) return false;
  }
  // Set only after each step has succeeded, so a failed call does not pass for a finished layout.
  h->output_begun = 1;
  return true;
}
