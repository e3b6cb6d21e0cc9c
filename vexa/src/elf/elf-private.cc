// ELF private data: what the copier carries from an input section to its
// output section beyond the generic copy, the program headers of a copied
// executable, and the dumper's print of program headers, the dynamic
// section and the version tables.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vexa/arch.h>
#include <vexa/elf/elf-out.h>
#include <vexa/io.h>
#include <vexa/link.h>
#include <vexa/services.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

bool both_elf(vexa *a, vexa *b) {
  return vexa_is_elf(a) && vexa_is_elf(b) && a->format_data != nullptr &&
         b->format_data != nullptr;
}

struct tag_row {
  uint64_t tag;
  const char *name;
  bool string;
};

constexpr tag_row kTags[] = {
    {1, "NEEDED", true},        {2, "PLTRELSZ", false},      {3, "PLTGOT", false},
    {4, "HASH", false},         {5, "STRTAB", false},        {6, "SYMTAB", false},
    {7, "RELA", false},         {8, "RELASZ", false},        {9, "RELAENT", false},
    {10, "STRSZ", false},       {11, "SYMENT", false},       {12, "INIT", false},
    {13, "FINI", false},        {14, "SONAME", true},        {15, "RPATH", true},
    {16, "SYMBOLIC", false},    {17, "REL", false},          {18, "RELSZ", false},
    {19, "RELENT", false},      {20, "PLTREL", false},       {21, "DEBUG", false},
    {22, "TEXTREL", false},     {23, "JMPREL", false},       {24, "BIND_NOW", false},
    {25, "INIT_ARRAY", false},  {26, "FINI_ARRAY", false},   {27, "INIT_ARRAYSZ", false},
    {28, "FINI_ARRAYSZ", false}, {29, "RUNPATH", true},      {30, "FLAGS", false},
    {32, "PREINIT_ARRAY", false}, {33, "PREINIT_ARRAYSZ", false},
    {0x6ffffdf8, "CHECKSUM", false}, {0x6ffffdf9, "PLTPADSZ", false},
    {0x6ffffdfa, "MOVEENT", false},  {0x6ffffdfb, "MOVESZ", false},
    {0x6ffffdfc, "FEATURE", false},  {0x6ffffdfd, "POSFLAG_1", false},
    {0x6ffffdfe, "SYMINSZ", false},  {0x6ffffdff, "SYMINENT", false},
    {0x6ffffef5, "GNU_HASH", false}, {0x6ffffefa, "CONFIG", true},
    {0x6ffffefb, "DEPAUDIT", true},  {0x6ffffefc, "AUDIT", true},
    {0x6ffffefd, "PLTPAD", false},   {0x6ffffefe, "MOVETAB", false},
    {0x6ffffeff, "SYMINFO", false},  {0x6ffffff0, "VERSYM", false},
    {0x6ffffff9, "RELACOUNT", false}, {0x6ffffffa, "RELCOUNT", false},
    {0x6ffffffb, "FLAGS_1", false},  {0x6ffffffc, "VERDEF", false},
    {0x6ffffffd, "VERDEFNUM", false}, {0x6ffffffe, "VERNEED", false},
    {0x6fffffff, "VERNEEDNUM", false}, {0x7ffffffd, "AUXILIARY", true},
    {0x7ffffffe, "USED", false},     {0x7fffffff, "FILTER", true},
};

const char *phdr_type_name(uint32_t type, char buffer[24]) {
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
  std::snprintf(buffer, 24, "0x%lx", static_cast<unsigned long>(type));
  return buffer;
}

unsigned ceil_log2_u(uint64_t v) { return ceil_log2(v); }

}  // namespace

const char *vexa_elf_dynamic_tag_name(uint64_t tag, bool *string_tag) {
  for (const tag_row &row : kTags)
    if (row.tag == tag) {
      if (string_tag != nullptr) *string_tag = row.string;
      return row.name;
    }
  if (string_tag != nullptr) *string_tag = false;
  return nullptr;
}

bool vexa_elf_init_section_private(vexa *input, vexa_section *isec, vexa *output,
                                   vexa_section *osec, vexa_link_info *info) {
  if (!both_elf(input, output)) return true;
  VEXA_ASSERT(osec->format_section_data != nullptr);
  if (osec->format_section_data == nullptr || isec->format_section_data == nullptr) return true;
  elf_section_data *id = secdata(isec);
  elf_section_data *od = secdata(osec);
  const bool final_link = info != nullptr && info->output_kind != LINK_OUTPUT_RELOCATABLE;
  uint32_t &type = od->this_hdr.sh_type;
  if (type == SHT_PROGBITS || type == SHT_NOTE || type == SHT_NOBITS) type = SHT_NULL;
  // A second relocation section of one section is named as relocations are
  // (".rela.text.second"), and its name alone would make it an ordinary
  // relocation section that holds none; it stays what its input is, so that
  // copying the file's private data hands it its relocations.
  if (id->this_hdr.sh_type == SHT_SECONDARY_RELOC && (type == SHT_RELA || type == SHT_REL))
    type = SHT_NULL;
  if (type == SHT_NULL) {
    uint32_t diff = isec->flags ^ osec->flags;
    if (final_link) diff &= ~(LINK_ONCE | LINK_ONCE_MASK | RELOC);
    if (diff == 0) type = id->this_hdr.sh_type;
  }
  od->this_hdr.sh_flags |= id->this_hdr.sh_flags & (SHF_MASKOS | SHF_MASKPROC);
  if (tdata(input)->mbind_seen && (id->this_hdr.sh_flags & SHF_GNU_MBIND) != 0)
    od->this_hdr.sh_info = id->this_hdr.sh_info;
  bool group_linker_made = id->group_section != nullptr &&
                           (id->group_section->flags & LINKER_MADE) != 0;
  // A link that resolves groups writes no SHT_GROUP section: a member flag
  // left on its output section would name a group the file does not have,
  // and every reader refuses such a file.
  const bool groups_resolved = info != nullptr && info->resolve_groups;
  if (!group_linker_made && !groups_resolved) {
    od->this_hdr.sh_flags |= id->this_hdr.sh_flags & SHF_GROUP;
    od->next_in_group = id->next_in_group;
    // A member carries its group's name in the union; the group section
    // itself carries the signature symbol there, which the reader never sets
    // for an input group but the copier sets on the output before this call.
    // Copying the input's empty union would drop the signature, and the
    // writer would then name the group by its own section symbol.
    if (id->this_hdr.sh_type != SHT_GROUP) od->group.name = id->group.name;
  }
  if (!final_link && (input->file_flags & FILE_DECOMPRESS_DEBUG) == 0)
    od->this_hdr.sh_flags |= id->this_hdr.sh_flags & SHF_COMPRESSED;
  if ((id->this_hdr.sh_flags & SHF_LINK_ORDER) != 0) {
    od->this_hdr.sh_flags |= SHF_LINK_ORDER;
    od->linked_to = id->linked_to;
  }
  osec->uses_rela = isec->uses_rela;
  return true;
}

bool vexa_elf_copy_section_private(vexa *input, vexa_section *isec, vexa *output,
                                   vexa_section *osec) {
  if (!both_elf(input, output)) return true;
  if (isec->format_section_data == nullptr || osec->format_section_data == nullptr) return true;
  const elf_section_header &ih = secdata(isec)->this_hdr;
  elf_section_header &oh = secdata(osec)->this_hdr;
  // A new section's header starts with the flags its name's row of the
  // special-section table gives (".data" writable, ".bss" writable and
  // allocated). For a copy the section's own flags decide these bits, as
  // writing derives each of them from them: the input's header, or what the
  // user set, and never the name.
  oh.sh_flags &= ~uint64_t{SHF_WRITE | SHF_ALLOC | SHF_EXECINSTR | SHF_MERGE | SHF_STRINGS | SHF_TLS};
  oh.sh_entsize = ih.sh_entsize;
  if (ih.sh_type == SHT_SYMTAB || ih.sh_type == SHT_DYNSYM || ih.sh_type == SHT_GNU_verdef ||
      ih.sh_type == SHT_GNU_verneed)
    oh.sh_info = ih.sh_info;
  return vexa_elf_init_section_private(input, isec, output, osec, nullptr);
}

bool vexa_elf_print_file_private(vexa *h, FILE *f) {
  if (!vexa_is_elf(h) || h->format_data == nullptr) return true;
  elf_file_data *td = tdata(h);
  char number[24];
  if (td->segment_headers != nullptr && td->header.e_phnum != 0) {
    std::fputs("\nProgram Header:\n", f);
    for (uint32_t i = 0; i < td->header.e_phnum; ++i) {
      const elf_segment_header &p = td->segment_headers[i];
      std::fprintf(f, "%8s off    0x", phdr_type_name(p.p_type, number));
      vexa_print_address(h, f, p.p_offset);
      std::fputs(" vaddr 0x", f);
      vexa_print_address(h, f, p.p_vaddr);
      std::fputs(" paddr 0x", f);
      vexa_print_address(h, f, p.p_paddr);
      std::fprintf(f, " align 2**%u\n", ceil_log2_u(p.p_align));
      std::fputs("         filesz 0x", f);
      vexa_print_address(h, f, p.p_filesz);
      std::fputs(" memsz 0x", f);
      vexa_print_address(h, f, p.p_memsz);
      std::fprintf(f, " flags %c%c%c", (p.p_flags & PF_R) != 0 ? 'r' : '-',
                   (p.p_flags & PF_W) != 0 ? 'w' : '-', (p.p_flags & PF_X) != 0 ? 'x' : '-');
      if (p.p_flags > 7) std::fprintf(f, " %lx", static_cast<unsigned long>(p.p_flags & ~7u));
      std::fputc('\n', f);
    }
  }

  vexa_section *dynamic = vexa_find_section_named(h, ".dynamic");
  if (dynamic != nullptr) {
    std::fputs("\nDynamic Section:\n", f);
    uint8_t *bytes = nullptr;
    if (!vexa_fetch_full_contents_alloc(h, dynamic, &bytes)) return false;
    const elf_backend_data *bed = backend(h);
    const elf_section_data *dd = secdata(dynamic);
    const uint64_t entsize = bed->s->sizeof_dyn_entry;
    if (dd == nullptr || dd->this_index == 0 || static_cast<uint32_t>(dd->this_index) == ELF_INDEX_BAD ||
        dynamic->size < entsize) {
      std::free(bytes);
      return false;
    }
    uint32_t strtab = dd->this_hdr.sh_link;
    for (uint64_t at = 0; at + entsize <= dynamic->size; at += entsize) {
      elf_dyn_entry entry;
      bed->s->dyn_from_external(h, bytes + at, &entry);
      if (entry.d_tag == 0) break;
      bool string_tag = false;
      const char *name = vexa_elf_dynamic_tag_name(entry.d_tag, &string_tag);
      char own[32];
      if (name == nullptr) {
        std::snprintf(own, sizeof own, "0x%" PRIx64, entry.d_tag);
        name = own;
      }
      std::fprintf(f, "  %-20s ", name);
      if (string_tag) {
        if (entry.d_val != 0) {
          const char *text = vexa_elf_string_at(h, strtab, static_cast<unsigned>(entry.d_val));
          if (text == nullptr || entry.d_val > 0xffffffffu) {
            std::free(bytes);
            return false;
          }
          std::fputs(text, f);
        }
      } else {
        std::fputs("0x", f);
        vexa_print_address(h, f, entry.d_val);
      }
      std::fputc('\n', f);
    }
    std::free(bytes);
  }

  bool need_load = (td->verdef_index != 0 && td->verdefs == nullptr) ||
                   (td->verref_index != 0 && td->verrefs == nullptr);
  if (need_load && !_vexa_elf_load_version_tables(h, false)) return false;
  if (td->verdefs != nullptr && td->verdef_count != 0) {
    std::fputs("\nVersion definitions:\n", f);
    for (elf_version_definition *d = &td->verdefs[0]; d != nullptr; d = d->next_definition) {
      std::fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", d->vd_ndx, d->vd_flags,
                   static_cast<unsigned long>(d->vd_hash),
                   d->name_text != nullptr ? d->name_text : "<corrupt>");
      if (d->names != nullptr && d->names->next_name != nullptr) {
        std::fputc('\t', f);
        for (elf_version_definition_name *n = d->names->next_name; n != nullptr; n = n->next_name)
          std::fprintf(f, "%s ", n->name_text != nullptr ? n->name_text : "<corrupt>");
        std::fputc('\n', f);
      }
    }
  }
  if (td->verrefs != nullptr && td->verref_count != 0) {
    std::fputs("\nVersion References:\n", f);
    for (elf_version_requirement *r = &td->verrefs[0]; r != nullptr; r = r->next_requirement) {
      std::fprintf(f, "  required from %s:\n",
                   r->file_name_text != nullptr ? r->file_name_text : "<corrupt>");
      for (elf_version_requirement_version *v = r->versions; v != nullptr; v = v->next_version)
        std::fprintf(f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", static_cast<unsigned long>(v->vna_hash),
                     v->vna_flags, v->vna_other,
                     v->name_text != nullptr ? v->name_text : "<corrupt>");
    }
  }
  return true;
}

bool vexa_elf_drop_removed_group_members(vexa *h, vexa_section *removed_marker) {
  if (!vexa_is_elf(h) || h->format_data == nullptr) return true;
  for (vexa_section *g = h->first_section; g != nullptr; g = g->next_section) {
    // A section read from an SHT_GROUP header is flagged GROUP when it is made (and the
    // flag is never taken off): the ELF data of the other sections, a record of its own
    // for each, is not read only to find they are no groups.
    if ((g->flags & GROUP) == 0) continue;
    if (g->format_section_data == nullptr || secdata(g)->this_hdr.sh_type != SHT_GROUP)
      continue;
    const bool group_removed = g->out_section == removed_marker;
    uint64_t removed = 0;
    vexa_section *first = secdata(g)->next_in_group;
    for (vexa_section *m = first; m != nullptr;) {
      if (m->format_section_data == nullptr) break;
      elf_section_data *md = secdata(m);
      const bool member_removed = m->out_section == removed_marker;
      if (!member_removed && group_removed) {
        vexa_section *o = m->out_section;
        if (o != nullptr && o->format_section_data != nullptr) {
          secdata(o)->this_hdr.sh_flags &= ~uint64_t{SHF_GROUP};
          secdata(o)->group.name = nullptr;
        }
      } else if (member_removed && !group_removed) {
        removed += 4;
        if (md->rel.hdr != nullptr && (md->rel.hdr->sh_flags & SHF_GROUP) != 0) removed += 4;
        if (md->rela.hdr != nullptr && (md->rela.hdr->sh_flags & SHF_GROUP) != 0) removed += 4;
      } else {
        if (md->rel.hdr != nullptr && md->rel.hdr->sh_size == 0) removed += 4;
        if (md->rela.hdr != nullptr && md->rela.hdr->sh_size == 0) removed += 4;
      }
      m = md->next_in_group;
      if (m == first) break;
    }
    if (removed == 0) continue;
    vexa_section *target = removed_marker != nullptr ? g : g->out_section;
    if (target == nullptr) continue;
    if (removed_marker != nullptr) {
      if (g->raw_size == 0) g->raw_size = g->size;
      g->size = g->raw_size > removed ? g->raw_size - removed : 0;
    } else {
      target->size = target->size > removed ? target->size - removed : 0;
    }
    if (target->size <= 4) {
      target->size = 0;
      target->flags |= EXCLUDE;
    }
  }
  return true;
}

namespace {

// A segment other than a loadable one whose first sections were removed from
// the copy starts at the first section that is left, so that its address and
// file position still name the same bytes: a note segment must begin at a
// note, and RELRO keeps its end rather than reach past it. Loadable segments
// keep their bounds.
void trim_removed_lead(elf_segment_header &p, const std::vector<vexa_section *> &members,
                       const elf_file_header &eh) {
  if (p.p_offset == 0 && p.p_filesz >= eh.e_ehsize) return;
  uint64_t lead = ~uint64_t{0};
  for (vexa_section *s : members) {
    if ((s->flags & ALLOC) == 0) return;
    const elf_section_header &sh = secdata(s)->this_hdr;
    uint64_t at = (s->flags & LOAD) != 0 ? sh.sh_offset - p.p_offset : sh.sh_addr - p.p_vaddr;
    lead = std::min(lead, at);
  }
  if (members.empty() || lead == 0 || lead > p.p_memsz) return;
  p.p_offset += lead;
  p.p_vaddr += lead;
  if (p.p_paddr != 0) p.p_paddr += lead;
  p.p_filesz -= std::min(lead, p.p_filesz);
  p.p_memsz -= lead;
}


// The size a section takes in a segment: a thread-local section without
// contents takes no room outside the thread-local segment.
uint64_t size_in_segment(const vexa_section *s, uint32_t seg_type) {
  if ((s->flags & THREAD_LOCAL) != 0 && (s->flags & LOAD) == 0 && seg_type != PT_TLS) return 0;
  return s->size;
}

// Whether an input section lies in an input segment for a copy: by address,
// or, in a loadable segment whose addresses disagree with its sections', by
// file position, when the section's load address was taken from that
// position (as the reader does): the loader maps the file bytes, so that is
// what the segment holds.
// `p` is the header as loaded (`as_loaded`): the reader took the load address
// from p_vaddr when the headers name no physical address.
bool copy_holds(vexa *input, vexa_section *s, const elf_segment_header &p) {
  if (s->format_section_data == nullptr) return false;
  const elf_section_header &sh = secdata(s)->this_hdr;
  if (vexa_elf_segment_holds_section(&sh, &p, true, false)) return true;
  const uint64_t opb = std::max<uint32_t>(1, vexa_section_octets_per_byte(input, nullptr));
  return p.p_type == PT_LOAD && (s->flags & (ALLOC | LOAD)) == (ALLOC | LOAD) &&
         sh.sh_type != SHT_NOBITS && vexa_elf_segment_holds_section(&sh, &p, false, false) &&
         s->load_address * opb == p.p_paddr + (sh.sh_offset - p.p_offset);
}

// How far an input segment's virtual address lies from where its section's
// address and load address place it: 0 for a linked program, where p_vaddr
// and p_paddr stand at the same distance before the section.
uint64_t address_skew(vexa *input, const vexa_section *s, const elf_segment_header &p) {
  const uint64_t opb = std::max<uint32_t>(1, vexa_section_octets_per_byte(input, nullptr));
  return (p.p_vaddr - s->address * opb) - (p.p_paddr - s->load_address * opb);
}

// [start, start + size) within [base, base + span), size 0 included at either end.
bool within(uint64_t start, uint64_t size, uint64_t base, uint64_t span) {
  return start >= base && start - base <= span && size <= span - (start - base);
}

uint64_t round_up(uint64_t v, uint64_t a) {
  if (a <= 1) return v;
  uint64_t r = v % a;
  return r == 0 ? v : v + (a - r);
}

// Whether an input section belongs to an input segment for the rebuild.
bool belongs_to(vexa_section *s, const elf_segment_header &p) {
  if (s->format_section_data == nullptr) return false;
  const elf_section_header &sh = secdata(s)->this_hdr;
  const bool tls = (s->flags & THREAD_LOCAL) != 0;
  if (p.p_type == PT_GNU_STACK) return false;
  // A segment that names file bytes without an address (the processor's
  // attributes) holds its unallocated sections by file position, as a note
  // segment holds its notes; without this the attributes segment would come
  // out empty.
  if ((s->flags & ALLOC) == 0) {
    if (p.p_type == PT_LOAD || p.p_type == PT_TLS || p.p_type == PT_PHDR) return false;
    return vexa_elf_segment_holds_section(&sh, &p, false, false);
  }
  // RELRO keeps its thread-local data too, so its protection starts where
  // the input's did.
  if (p.p_type == PT_TLS ? !tls
                         : tls && p.p_type != PT_LOAD && p.p_type != PT_GNU_RELRO)
    return false;
  bool inside;
  if (p.p_paddr != 0)
    inside = within(s->load_address, size_in_segment(s, p.p_type), p.p_paddr, p.p_memsz);
  else
    inside = within(s->address, size_in_segment(s, p.p_type), p.p_vaddr, p.p_memsz);
  if (!inside && p.p_type == PT_NOTE && sh.sh_type == SHT_NOTE)
    inside = within(sh.sh_offset, sh.sh_size, p.p_offset, p.p_filesz);
  if (!inside) return false;
  if (p.p_type == PT_DYNAMIC && s->size == 0 && s->address == p.p_vaddr &&
      std::strcmp(s->name, ".dynamic") != 0)
    return false;
  if (p.p_type == PT_LOAD && s->segment_seen) return false;
  return true;
}

// Whether an output section lies inside an input segment placed at `base`.
bool inside_by_lma(const vexa_section *o, uint64_t base, const elf_segment_header &p) {
  // An unallocated section has no address: the layout places it by file.
  if ((o->flags & ALLOC) == 0) return true;
  return within(o->load_address, size_in_segment(o, p.p_type), base,
                std::max(p.p_memsz, p.p_filesz));
}

bool core_note(vexa *input, const vexa_section *s, const elf_segment_header &p) {
  if (input->format != VEXA_FORMAT_CORE || s->format_section_data == nullptr) return false;
  const elf_section_header &sh = secdata(s)->this_hdr;
  const vexa_section *o = s->out_section;
  return sh.sh_type == SHT_NOTE && o->address == 0 && o->load_address == 0 &&
         within(sh.sh_offset, sh.sh_size, p.p_offset, p.p_filesz);
}

void set_header_bits(vexa_segment_record *m, const elf_segment_header &p,
                     const elf_file_header &eh, bool *phdrs_taken) {
  m->holds_file_header = p.p_offset == 0 && p.p_filesz >= eh.e_ehsize;
  if (p.p_type != PT_LOAD || !*phdrs_taken) {
    uint64_t table_end = eh.e_phoff + uint64_t{eh.e_phnum} * eh.e_phentsize;
    bool holds = eh.e_phoff >= p.p_offset && table_end <= p.p_offset + p.p_filesz;
    m->holds_program_headers = holds;
    if (holds && p.p_type == PT_LOAD) *phdrs_taken = true;
  }
}

// A loadable segment that no section describes (memory the program only
// reserves) keeps its size: the loader must still map it.
void sectionless_load_size(vexa_segment_record *m, const elf_segment_header &p) {
  m->seg_size = p.p_memsz;
  m->seg_size_given = 1;
}

uint64_t headers_held(const vexa_segment_record *m, const elf_file_header &eh) {
  return (m->holds_file_header ? eh.e_ehsize : 0) +
         (m->holds_program_headers ? uint64_t{eh.e_phnum} * eh.e_phentsize : 0);
}

// Rebuilds the program headers of a copy whose kept sections moved or changed
// size: each input segment takes the output sections of the input sections
// that lay in it, split into several segments where those sections no longer
// sit together.
bool rebuild_segments(vexa *input, vexa *output) {
  elf_file_data *itd = tdata(input);
  elf_file_data *otd = tdata(output);
  const elf_file_header &eh = itd->header;
  const uint32_t phnum = eh.e_phnum;
  const bool zero_paddr = (backend(output)->feature_bits & ELF_FEATURE_PADDR_ZERO) != 0;
  const uint64_t opb = std::max<uint32_t>(1, vexa_section_octets_per_byte(output, nullptr));

  if (input->target == output->target) {
    uint64_t largest = 0;
    for (uint32_t k = 0; k < phnum; ++k) {
      const elf_segment_header &p = itd->segment_headers[k];
      if (p.p_type != PT_LOAD) continue;
      if (p.p_align > 0x4000000000000000ull) {
        _vexa_report_error("%pB: warning: segment alignment of %#llx is too large", input,
                           static_cast<unsigned long long>(p.p_align));
        continue;
      }
      largest = std::max(largest, p.p_align);
    }
    if (largest != 0 && largest != backend(output)->max_page_size)
      vexa_target_assign_max_page_size(output->target->target_name, largest);
  }
  const uint64_t page = backend(output)->max_page_size;

  for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section)
    s->segment_seen = 0;
  // Headers naming no physical address are rebuilt as the loader places
  // them, by p_vaddr, and the new ones name none either (`paddr_unnamed`).
  const bool without_physical = without_physical_addresses(itd->segment_headers, phnum);
  bool paddr_valid = without_physical;
  for (uint32_t k = 0; k < phnum; ++k)
    if (itd->segment_headers[k].p_paddr != 0) paddr_valid = true;

  // The first scan edits a copy: the input's own headers stay as read.
  std::vector<elf_segment_header> ph(phnum);
  for (uint32_t k = 0; k < phnum; ++k) ph[k] = as_loaded(itd->segment_headers[k], without_physical);
  auto seg_end = [](const elf_segment_header &p, uint64_t start) {
    return start + std::max(p.p_memsz, p.p_filesz);
  };
  auto overlap = [&](const elf_segment_header &a, const elf_segment_header &b) {
    return a.p_vaddr < seg_end(b, b.p_vaddr) && b.p_vaddr < seg_end(a, a.p_vaddr) &&
           a.p_paddr < seg_end(b, b.p_paddr) && b.p_paddr < seg_end(a, a.p_paddr);
  };
  auto cover = [&](elf_segment_header &keep, const elf_segment_header &gone) {
    uint64_t vend = std::max(seg_end(keep, keep.p_vaddr), seg_end(gone, gone.p_vaddr));
    uint64_t fend = std::max(keep.p_offset + keep.p_filesz, gone.p_offset + gone.p_filesz);
    uint64_t lo = std::min(keep.p_vaddr, gone.p_vaddr);
    if (gone.p_vaddr < keep.p_vaddr) {
      keep.p_paddr = gone.p_paddr;
      keep.p_offset = gone.p_offset;
    }
    keep.p_vaddr = lo;
    keep.p_memsz = vend - lo;
    keep.p_filesz = fend > keep.p_offset ? fend - keep.p_offset : 0;
  };
  for (uint32_t j = 0; j < phnum; ++j) {
    elf_segment_header &p = ph[j];
    if (p.p_type == PT_INTERP && p.p_vaddr == 0 && p.p_paddr == 0 && p.p_memsz == 0 &&
        p.p_filesz != 0) {
      for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
        if (s->format_section_data == nullptr || (s->flags & CONTENTS) == 0 || s->size == 0)
          continue;
        const elf_section_header &sh = secdata(s)->this_hdr;
        if (within(sh.sh_offset, sh.sh_size, p.p_offset, p.p_filesz)) {
          p.p_vaddr = s->address * opb;
          if (without_physical) p.p_paddr = p.p_vaddr;
          break;
        }
      }
    }
    if (p.p_type != PT_LOAD) continue;
    for (uint32_t i = 0; i < j; ++i) {
      elf_segment_header &q = ph[i];
      if (q.p_type != PT_LOAD || !overlap(q, p)) continue;
      if (q.p_vaddr < p.p_vaddr) {
        cover(q, p);
        p.p_type = PT_NULL;
        j = 0;  // the loop steps on to the second header
      } else {
        cover(p, q);
        q.p_type = PT_NULL;
      }
      break;
    }
  }

  vexa_segment_record *first = nullptr;
  vexa_segment_record **tail = &first;
  uint32_t records = 0;
  vexa_segment_record *phdr_holder = nullptr;
  bool phdrs_taken = false;
  auto new_record = [&](uint32_t room) {
    auto *m = static_cast<vexa_segment_record *>(
        vexa_pool_zalloc(output, vexa_segment_record_bytes(std::max<uint32_t>(room, 1))));
    if (m != nullptr) m->paddr_unnamed = without_physical;
    return m;
  };
  auto append = [&](vexa_segment_record *m) {
    *tail = m;
    tail = &m->next_record;
    ++records;
  };
  std::vector<vexa_section *> members;
  std::vector<char> taken;
  for (uint32_t k = 0; k < phnum; ++k) {
    const elf_segment_header &p = ph[k];
    if (p.p_type == PT_NULL) continue;
    members.clear();
    bool held_any = false;
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section)
      if (belongs_to(s, p)) {
        held_any = true;
        if (s->out_section != nullptr) members.push_back(s);
      }
    const uint32_t room = static_cast<uint32_t>(members.size());
    vexa_segment_record *m = new_record(room);
    if (m == nullptr) return false;
    m->seg_type = p.p_type;
    m->seg_flags = p.p_flags;
    m->flags_given = 1;
    if (!members.empty()) {
      m->phys_address = p.p_paddr;
      m->phys_address_given = paddr_valid;
    }
    set_header_bits(m, p, eh, &phdrs_taken);
    const uint64_t held = headers_held(m, eh);

    if (members.empty()) {
      if (p.p_type == PT_LOAD && (p.p_filesz > 0 || p.p_memsz == 0))
        _vexa_report_error(
            "%pB: warning: empty loadable segment detected at vaddr=%#llx, is this intentional?",
            input, static_cast<unsigned long long>(p.p_vaddr));
      m->vaddr_bias = p.p_vaddr / opb;
      if (p.p_type == PT_LOAD && !held_any) {
        // Memory only reserved is still loaded where the input said.
        sectionless_load_size(m, p);
        m->phys_address = p.p_paddr;
        m->phys_address_given = paddr_valid;
      }
      append(m);
      continue;
    }

    if (p.p_type == PT_GNU_RELRO) {
      // RELRO stays one segment over the sections it protected, its tail past
      // the last of them kept: the layout measures it from its first section.
      uint64_t in_lo = ~uint64_t{0}, in_hi = 0, out_lo = ~uint64_t{0}, out_hi = 0;
      for (vexa_section *s : members) {
        vexa_section *o = s->out_section;
        m->section_list[m->section_count++] = o;
        in_lo = std::min(in_lo, s->address);
        in_hi = std::max(in_hi, s->address + size_in_segment(s, PT_GNU_RELRO));
        out_lo = std::min(out_lo, o->address);
        out_hi = std::max(out_hi, o->address + size_in_segment(o, PT_GNU_RELRO));
      }
      const uint64_t start = m->section_list[0]->address * opb;
      const uint64_t tail_room = p.p_vaddr + p.p_memsz > in_hi * opb
                                     ? p.p_vaddr + p.p_memsz - in_hi * opb : 0;
      const uint64_t lead = out_lo * opb > start ? out_lo * opb - start : 0;
      m->seg_size = lead + (out_hi - out_lo) * opb + tail_room;
      m->seg_size_given = 1;
      append(m);
      continue;
    }

    // First pass: does every section still fit where the segment was?
    uint64_t lowest = ~uint64_t{0};
    vexa_section *suggested = nullptr;
    vexa_section *lowest_sec = nullptr;
    vexa_section *lowest_in = nullptr;
    bool all_placed = true;
    for (vexa_section *s : members) {
      vexa_section *o = s->out_section;
      if (m->section_count == 0 && !paddr_valid && p.p_vaddr != 0 && !zero_paddr &&
          o->load_address != 0 &&
          o->address * opb == round_up(p.p_vaddr + held, uint64_t{1} << (o->align_log2 * opb)))
        m->phys_address = p.p_vaddr;
      bool in = zero_paddr ? within(o->address, size_in_segment(o, p.p_type), p.p_vaddr,
                                    std::max(p.p_memsz, p.p_filesz)) ||
                                 (o->flags & ALLOC) == 0
                           : inside_by_lma(o, m->phys_address, p) || core_note(input, s, p);
      if (in) {
        m->section_list[m->section_count++] = o;
        if (o->load_address < lowest) {
          lowest = o->load_address;
          lowest_sec = o;
          lowest_in = s;
        }
      } else {
        all_placed = false;
        if (suggested == nullptr) suggested = s;
      }
    }
    if (all_placed) {
      // A segment whose address disagreed with its sections' keeps that
      // distance, as the copy of unchanged headers does.
      if (paddr_valid && !zero_paddr)
        m->vaddr_bias = (m->phys_address + held) / opb - lowest +
                        (lowest_in != nullptr ? address_skew(input, lowest_in, p) / opb : 0);
      if (p.p_type == PT_LOAD)
        for (vexa_section *s : members) s->segment_seen = 1;
      append(m);
      continue;
    }

    vexa_section *base = lowest_sec != nullptr ? lowest_sec : suggested->out_section;
    m->phys_address = base->load_address * opb;
    if (m->holds_program_headers) {
      m->phys_address -= uint64_t{eh.e_phnum} * eh.e_phentsize;
      phdr_holder = m;
    }
    if (m->holds_file_header) {
      m->phys_address -= eh.e_ehsize;
      uint64_t a = uint64_t{1} << base->align_log2;
      if (p.p_align != 0) a = std::min(a, p.p_align);
      a *= opb;
      if (a > 1) m->phys_address -= m->phys_address % a;
    }
    taken.assign(members.size(), 0);
    size_t left = members.size();
    for (;;) {
      m->section_count = 0;
      suggested = nullptr;
      const uint64_t rec_held = headers_held(m, eh);
      vexa_section *last = nullptr;
      size_t placed_now = 0;
      for (size_t i = 0; i < members.size(); ++i) {
        if (taken[i]) continue;
        vexa_section *s = members[i];
        vexa_section *o = s->out_section;
        if (!inside_by_lma(o, m->phys_address, p) && !core_note(input, s, p)) {
          if (suggested == nullptr) suggested = s;
          continue;
        }
        if (last == nullptr) {
          if ((o->flags & ALLOC) != 0 &&
              o->load_address * opb !=
                  round_up(m->phys_address + rec_held, uint64_t{1} << (o->align_log2 * opb))) {
            vexa_set_error(VEXA_E_UNHANDLED);
            return false;
          }
        } else {
          const uint64_t end = last->load_address + last->size;
          if (o->load_address < end ||
              round_up(end * opb, page) < round_up(o->load_address * opb, page)) {
            if (suggested == nullptr) suggested = s;
            continue;
          }
        }
        m->section_list[m->section_count++] = o;
        last = o;
        taken[i] = 1;
        ++placed_now;
        --left;
        if (p.p_type == PT_LOAD) s->segment_seen = 1;
      }
      if (placed_now == 0) {
        // A section that fits no segment of the input's shape (it grew past
        // the segment's end) still gets a segment of its own; waiting for it
        // to fit would never end.
        for (size_t i = 0; i < members.size(); ++i)
          if (members[i] == suggested) {
            m->section_list[m->section_count++] = suggested->out_section;
            taken[i] = 1;
            --left;
            if (p.p_type == PT_LOAD) suggested->segment_seen = 1;
            break;
          }
        suggested = nullptr;
        for (size_t i = 0; i < members.size() && suggested == nullptr; ++i)
          if (!taken[i]) suggested = members[i];
      }
      append(m);
      if (left == 0 || suggested == nullptr) break;
      m = new_record(room);
      if (m == nullptr) return false;
      m->seg_type = p.p_type;
      m->seg_flags = p.p_flags;
      m->flags_given = 1;
      m->phys_address = suggested->out_section->load_address * opb;
      m->phys_address_given = paddr_valid;
    }
  }

  otd->output->segment_map = first;
  if (phdr_holder != nullptr && records > phnum) {
    phdr_holder->phys_address -= uint64_t{records - phnum} * eh.e_phentsize;
    for (vexa_segment_record *r = first; r != nullptr; r = r->next_record)
      if (r->seg_type == PT_PHDR) {
        r->phys_address =
            phdr_holder->phys_address + (phdr_holder->holds_file_header ? eh.e_ehsize : 0);
        break;
      }
  }
  return true;
}

// A copy whose loadable segments all came through whole leaves the loaded
// image as it was: each of them keeps every byte it maps, also those no
// section describes (fill between sections, data only a loader reads), so
// every PT_LOAD record gets the input's bytes and its sections' places in
// them. False only when the pool is exhausted; an image that cannot be kept
// (bytes outside the file, program headers away from the file header) is
// laid out from its sections instead.
bool keep_source_image(vexa *input, vexa *output, vexa_segment_record *map) {
  const elf_file_header &eh = tdata(input)->header;
  if (eh.e_phoff != backend(output)->s->sizeof_file_header) return true;
  // A section that loses its bytes (--only-keep-debug) changes the image.
  for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
    const vexa_section *o = s->out_section;
    if (o == nullptr || s->format_section_data == nullptr) continue;
    if (o->format_section_data == nullptr ||
        (secdata(s)->this_hdr.sh_type != SHT_NOBITS && secdata(o)->this_hdr.sh_type == SHT_NOBITS))
      return true;
  }
  // An archive member's bytes end where the member does.
  const uint64_t file_size = vexa_readable_size(input);
  if (file_size == 0) return true;
  uint64_t total = 0;
  for (const vexa_segment_record *m = map; m != nullptr; m = m->next_record) {
    if (m->seg_type != PT_LOAD) continue;
    const elf_segment_header &p = m->source_header;
    if (!m->source_given || m->source_offsets == nullptr || p.p_offset > file_size ||
        p.p_filesz > file_size - p.p_offset)
      return true;
    // Segments that map the same bytes many times over would hold them as
    // often; such an image is laid out from its sections.
    total += p.p_filesz;
    if (total > 2 * file_size) return true;
  }
  std::vector<std::pair<vexa_segment_record *, uint8_t *>> read;
  for (vexa_segment_record *m = map; m != nullptr; m = m->next_record) {
    if (m->seg_type != PT_LOAD || m->source_header.p_filesz == 0) continue;
    const elf_segment_header &p = m->source_header;
    auto *bytes = static_cast<uint8_t *>(vexa_pool_alloc(output, p.p_filesz));
    if (bytes == nullptr) return false;
    if (!read_at(input, p.p_offset, bytes, p.p_filesz)) return true;
    read.emplace_back(m, bytes);
  }
  for (auto &[m, bytes] : read) m->source_bytes = bytes;
  for (vexa_segment_record *m = map; m != nullptr; m = m->next_record)
    if (m->seg_type == PT_LOAD) m->source_image = 1;
  return true;
}

}  // namespace

bool vexa_elf_copy_header_private(vexa *input, vexa *output) {
  if (!both_elf(input, output)) return true;
  elf_file_data *itd = tdata(input);
  elf_file_data *otd = tdata(output);
  if (otd->output == nullptr || otd->output->segment_map != nullptr ||
      itd->segment_headers == nullptr || itd->header.e_phnum == 0)
    return vexa_elf_drop_removed_group_members(input, nullptr);

  const elf_backend_data *obed = backend(output);
  bool copy = input->target == output->target &&
              (obed->feature_bits & ELF_FEATURE_PADDR_ZERO) == 0;
  const uint32_t phnum = itd->header.e_phnum;
  // Headers that name no physical address are copied as the loader places
  // them, by p_vaddr: a segment whose address disagrees with its sections'
  // still holds them by file position. A header kept as it was gets its 0
  // back (`paddr_unnamed`).
  const bool without_physical = without_physical_addresses(itd->segment_headers, phnum);
  // Load addresses all moved by one amount (--change-section-lma '*+N') move
  // the image as a whole: the headers stay, each physical address moved by
  // as much. Any other change plans them again.
  uint64_t lma_shift = 0;
  bool shift_known = false;
  const uint64_t opb = std::max<uint32_t>(1, vexa_section_octets_per_byte(output, nullptr));
  if (copy) {
    for (vexa_section *o = output->first_section; o != nullptr; o = o->next_section)
      o->segment_seen = 0;
    for (uint32_t k = 0; k < phnum && copy; ++k) {
      const elf_segment_header &raw = itd->segment_headers[k];
      const elf_segment_header p = as_loaded(raw, without_physical);
      if ((p.p_type == PT_INTERP || p.p_type == PT_DYNAMIC) && raw.p_paddr == 0 && p.p_memsz == 0) {
        copy = false;
        break;
      }
      for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
        vexa_section *o = s->out_section;
        if (o != nullptr) o->segment_seen = 1;
        if (!copy_holds(input, s, p)) continue;
        // A section removed from the copy leaves the headers as they are:
        // planning them afresh would drop every segment that the sections
        // alone do not call for (the stack, RELRO, the unwind table, the
        // processor's own), and the program fails at run time without them.
        if (o == nullptr) continue;
        if ((s->flags & ALLOC) != 0 && !shift_known) {
          lma_shift = o->load_address - s->load_address;
          shift_known = true;
        }
        if (o->flags != s->flags ||
            ((s->flags & ALLOC) != 0 && o->load_address - s->load_address != lma_shift) ||
            o->address != s->address || o->size != s->size || o->raw_size != s->raw_size ||
            o->align_log2 != s->align_log2) {
          copy = false;
          break;
        }
      }
    }
    for (vexa_section *o = output->first_section; o != nullptr && copy; o = o->next_section)
      if (!o->segment_seen) copy = false;
    for (vexa_section *o = output->first_section; o != nullptr; o = o->next_section)
      o->segment_seen = 0;
  }
  if (!copy) {
    if (!rebuild_segments(input, output)) return false;
    return vexa_elf_drop_removed_group_members(input, nullptr);
  }

  bool paddr_valid = without_physical;
  for (uint32_t k = 0; k < phnum; ++k)
    if (itd->segment_headers[k].p_paddr != 0) paddr_valid = true;
  const elf_file_header &eh = itd->header;
  vexa_segment_record *first = nullptr;
  vexa_segment_record **tail = &first;
  bool phdrs_taken = false;
  for (uint32_t k = 0; k < phnum; ++k) {
    elf_segment_header p = as_loaded(itd->segment_headers[k], without_physical);
    std::vector<vexa_section *> members;
    // A segment keeps its header as it was only when it lost no section and
    // all it names is allocated: the loaded image alone is known to stay in
    // place, an unallocated section may move within the file.
    bool intact = true, held_any = false, lost_any = false;
    for (vexa_section *s = input->first_section; s != nullptr; s = s->next_section) {
      if (!copy_holds(input, s, p)) continue;
      held_any = true;
      if (s->out_section == nullptr || (s->flags & ALLOC) == 0) intact = false;
      if (s->out_section == nullptr) lost_any = true;
      if (s->out_section != nullptr) members.push_back(s);
    }
    if (p.p_type != PT_LOAD) trim_removed_lead(p, members, eh);
    auto *m = static_cast<vexa_segment_record *>(vexa_pool_zalloc(
        output, vexa_segment_record_bytes(static_cast<uint32_t>(members.size()))));
    if (m == nullptr) return false;
    m->seg_type = p.p_type;
    m->seg_flags = p.p_flags;
    m->flags_given = 1;
    m->phys_address = p.p_paddr;
    m->phys_address_given = paddr_valid;
    m->seg_align = p.p_align;
    m->seg_align_given = 1;
    if (p.p_type == PT_GNU_RELRO || p.p_type == PT_GNU_STACK) {
      m->seg_size = p.p_memsz;
      m->seg_size_given = 1;
    }
    set_header_bits(m, p, eh, &phdrs_taken);
    m->paddr_unnamed = without_physical;
    if (intact) {
      m->source_given = 1;
      m->source_header = itd->segment_headers[k];
    } else if (!lost_any && p.p_type != PT_LOAD) {
      m->source_follows_file = 1;
      m->source_header = itd->segment_headers[k];
    }
    // A header that names no place in memory (the stack's, that of the
    // unallocated attributes) keeps naming none.
    const elf_segment_header &raw = itd->segment_headers[k];
    bool addressed = p.p_type == PT_LOAD || raw.p_vaddr != 0 || raw.p_paddr != 0;
    for (const vexa_section *s : members)
      if ((s->flags & ALLOC) != 0) addressed = true;
    if (lma_shift != 0 && addressed) {
      m->phys_address = p.p_paddr + lma_shift * opb;
      m->paddr_unnamed = 0;
      m->source_header.p_paddr = m->phys_address;
    }
    uint64_t lowest = ~uint64_t{0};
    bool any_alloc = false;
    vexa_section *lowest_sec = nullptr;
    // Each section's place in the input segment's file bytes, for a copy
    // that keeps the loaded image (`keep_source_image`).
    uint64_t *offsets = nullptr;
    if (p.p_type == PT_LOAD && intact) {
      offsets = static_cast<uint64_t *>(
          vexa_pool_alloc(output, sizeof(uint64_t) * std::max<size_t>(members.size(), 1)));
      if (offsets == nullptr) return false;
      for (size_t i = 0; i < members.size(); ++i) {
        const elf_section_header &sh = secdata(members[i])->this_hdr;
        uint64_t at = sh.sh_offset >= p.p_offset ? sh.sh_offset - p.p_offset : p.p_filesz;
        offsets[i] = std::min(at, p.p_filesz);
      }
      m->source_offsets = offsets;
    }
    for (vexa_section *s : members) {
      m->section_list[m->section_count++] = s->out_section;
      if ((s->flags & ALLOC) == 0) continue;
      any_alloc = true;
      if (lowest_sec == nullptr || s->load_address < lowest ||
          (s->load_address == lowest && s->address < lowest_sec->address)) {
        lowest = s->load_address;
        lowest_sec = s;
      }
      const elf_section_header &sh = secdata(s)->this_hdr;
      uint64_t in_segment =
          (s->flags & LOAD) != 0 ? sh.sh_offset - p.p_offset : sh.sh_addr - p.p_vaddr;
      if (s->load_address - p.p_paddr != in_segment) m->phys_address_given = 0;
    }
    if (m->section_count == 0) {
      m->vaddr_bias = p.p_vaddr;
      if (p.p_type == PT_LOAD && !held_any) sectionless_load_size(m, p);
    } else if (m->phys_address_given) {
      m->vaddr_bias = any_alloc ? p.p_paddr + headers_held(m, eh) - lowest +
                                      address_skew(input, lowest_sec, p)
                                : 0;
    }
    *tail = m;
    tail = &m->next_record;
  }
  otd->output->segment_map = first;
  if (!keep_source_image(input, output, first)) return false;
  return vexa_elf_drop_removed_group_members(input, nullptr);
}

vexa *vexa_elf_file_from_memory(vexa *templ, uint64_t header_address, uint64_t size,
                                uint64_t *load_base,
                                int (*read)(uint64_t, unsigned char *, uint64_t)) {
  const elf_backend_data *bed = elf_backend_of(templ);
  if (bed == nullptr || bed->image_from_memory == nullptr) {
    vexa_set_error(VEXA_E_INVALID_OPERATION);
    return nullptr;
  }
  return bed->image_from_memory(templ, header_address, size, load_base, read);
}
