// ELF private data: what the copier carries from an input section to its
// output section beyond the generic copy, the program headers of a copied
// executable, and the dumper's print of program headers, the dynamic
// section and the version tables.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <vexa/elf-out.h>
#include <vexa/link.h>
#include <vexa/services.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// Gate for the two copy hooks below, which answer a false result here with success: a copy to or
// from another format has no ELF data to carry and must not fail for it.
bool both_elf(vexa *a, vexa *b) {
  return vexa_is_elf(a) && vexa_is_elf(b) && a->format_data != nullptr &&
         b->format_data != nullptr;
}

// string tells the printer how to read the entry's value: true means an offset into the string
// table linked to the dynamic section, false a plain number or address.
struct tag_row {
  uint64_t tag;
  const char *name;
  bool string;
};

// Searched front to back for an exact match, so the order is free as long as no tag occurs twice.
// A tag left out here is still printed, as its hex number.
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

// The result is either a literal or buffer itself, so it holds only until buffer is reused. A
// 32-bit type needs at most "0x", eight digits and the NUL, 11 of the 24 bytes.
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

// string_tag may be null. When given, it is written on both paths, so after a null return the
// caller finds false and prints the value as a number.
const char *vexa_elf_dynamic_tag_name(uint64_t tag, bool *string_tag) {
  for (const tag_row &row : kTags)
    if (row.tag == tag) {
      if (string_tag != nullptr) *string_tag = row.string;
      return row.name;
    }
  if (string_tag != nullptr) *string_tag = false;
  return nullptr;
}

// info is null for a plain copy, which is then handled like relocatable output. Header flags are
// only added, so several inputs feeding one output section pile up their bits, while uses_rela
// keeps the last input's value.
bool vexa_elf_init_section_private(vexa *input, vexa_section *isec, vexa *output,
                                   vexa_section *osec, vexa_link_info *info) {
  if (!both_elf(input, output)) return true;
  VEXA_ASSERT(osec->format_section_data != nullptr);
  if (osec->format_section_data == nullptr || isec->format_section_data == nullptr) return true;
  elf_section_data *id = secdata(isec);
  elf_section_data *od = secdata(osec);
  const bool final_link = info != nullptr && info->output_kind != LINK_OUTPUT_RELOCATABLE;
  uint32_t &type = od->this_hdr.sh_type;
  // These three types count as undecided. An output preset to SHT_NOBITS becomes SHT_INIT_ARRAY if
  // the input has that type and equal section flags; with differing flags it stays SHT_NULL. Other
  // preset types are kept.
  if (type == SHT_PROGBITS || type == SHT_NOTE || type == SHT_NOBITS) type = SHT_NULL;
  if (type == SHT_NULL) {
    uint32_t diff = isec->flags ^ osec->flags;
    // In a final link these bits may differ between input and output without making them different
    // kinds of section, so they must not block taking over the type.
    if (final_link) diff &= ~(LINK_ONCE | LINK_ONCE_MASK | RELOC);
    if (diff == 0) type = id->this_hdr.sh_type;
  }
  od->this_hdr.sh_flags |= id->this_hdr.sh_flags & (SHF_MASKOS | SHF_MASKPROC);
  if (tdata(input)->mbind_seen && (id->this_hdr.sh_flags & SHF_GNU_MBIND) != 0)
    od->this_hdr.sh_info = id->this_hdr.sh_info;
  bool group_linker_made = id->group_section != nullptr &&
                           (id->group_section->flags & LINKER_MADE) != 0;
  // A section in no group passes this test too; only membership in a group the linker made itself
  // is held back.
  if (!group_linker_made) {
    od->this_hdr.sh_flags |= id->this_hdr.sh_flags & SHF_GROUP;
    od->next_in_group = id->next_in_group;
    od->group.name = id->group.name;
  }
  // SHF_COMPRESSED promises that the contents start with a compression header, so it is not
  // carried into a final link or from an input that is being decompressed.
  if (!final_link && (input->file_flags & FILE_DECOMPRESS_DEBUG) == 0)
    od->this_hdr.sh_flags |= id->this_hdr.sh_flags & SHF_COMPRESSED;
  if ((id->this_hdr.sh_flags & SHF_LINK_ORDER) != 0) {
    od->this_hdr.sh_flags |= SHF_LINK_ORDER;
    od->linked_to = id->linked_to;
  }
  osec->uses_rela = isec->uses_rela;
  return true;
}

// Passes a null info on, so the section type is taken over only when the flags of both sections
// match exactly, without the allowance made for final links.
bool vexa_elf_copy_section_private(vexa *input, vexa_section *isec, vexa *output,
                                   vexa_section *osec) {
  if (!both_elf(input, output)) return true;
  if (isec->format_section_data == nullptr || osec->format_section_data == nullptr) return true;
  const elf_section_header &ih = secdata(isec)->this_hdr;
  elf_section_header &oh = secdata(osec)->this_hdr;
  oh.sh_entsize = ih.sh_entsize;
  // In these types sh_info is a count that belongs to the contents: the index of the first
  // non-local symbol, or the number of version entries. Copied bytes therefore need the copied
  // value.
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
      // Bits above rwx follow in hex without a prefix: flags 0x100005 print as "r-x 100000".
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
    // sh_link is read from the section's own ELF header below, so the section needs a real header
    // index, and its contents must hold at least one entry.
    if (dd == nullptr || dd->this_index == 0 || static_cast<uint32_t>(dd->this_index) == ELF_INDEX_BAD ||
        dynamic->size < entsize) {
      std::free(bytes);
      return false;
    }
    uint32_t strtab = dd->this_hdr.sh_link;
    // A partial entry at the end is ignored: with 40 bytes and 16-byte entries the loop reads at 0
    // and 16 and stops at 32.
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
        // Offset 0 of an ELF string table is the empty string, so there is nothing to look up.
        if (entry.d_val != 0) {
          const char *text = vexa_elf_string_at(h, strtab, static_cast<unsigned>(entry.d_val));
          // The lookup takes a 32-bit offset. A larger value would have wrapped onto some other
          // string, so it is rejected before the text is printed.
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

  // Loads the tables only if the file has a version section whose parsed form is still absent, so
  // a handle that was read earlier is not parsed again.
  bool need_load = (td->verdef_index != 0 && td->verdefs == nullptr) ||
                   (td->verref_index != 0 && td->verrefs == nullptr);
  if (need_load && !_vexa_elf_load_version_tables(h, false)) return false;
  if (td->verdefs != nullptr && td->verdef_count != 0) {
    std::fputs("\nVersion definitions:\n", f);
    for (elf_version_definition *d = &td->verdefs[0]; d != nullptr; d = d->next_definition) {
      std::fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", d->vd_ndx, d->vd_flags,
                   static_cast<unsigned long>(d->vd_hash),
                   d->name_text != nullptr ? d->name_text : "<corrupt>");
      // The first name in the list is the version's own, already printed above; the names after it
      // are the versions it inherits from.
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
