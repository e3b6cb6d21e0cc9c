// ELF sections from section headers: every header of an object is taken by
// its type (symbol and string tables recorded, relocations attached to their
// section, contents made into library sections with flags, groups, load
// addresses, compression and notes), the well-known section names, the
// resolution of links after all headers are read, and sections made from
// program headers.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <vexa/elf/compress.h>

#include "elf-internal.h"

using namespace elf_internal;

// ====================================================================
// Well-known section names
// ====================================================================
namespace {

// Keeps the file's summary of its section headers up to date with one more.
void note_header_shape(elf_file_data *fd, const elf_section_header &hdr) {
  const uint64_t align = hdr.sh_addralign;
  if ((align & (align - 1)) != 0) fd->odd_alignment_seen = 1;
  if (align > fd->largest_alignment) fd->largest_alignment = align;
  if ((hdr.sh_flags & SHF_ALLOC) != 0 && (hdr.sh_flags & SHF_COMPRESSED) != 0) fd->alloc_compressed_seen = 1;
}

constexpr uint64_t W = SHF_WRITE, A = SHF_ALLOC, X = SHF_EXECINSTR, T = SHF_TLS,
                   E = SHF_EXCLUDE;

constexpr elf_special_section special_b[] = {
    {".bss", 4, -2, SHT_NOBITS, W | A},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_c[] = {
    {".comment", 8, 0, SHT_PROGBITS, 0},
    {".ctf", 4, 0, SHT_PROGBITS, 0},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_d[] = {
    {".data", 5, -2, SHT_PROGBITS, W | A},
    {".data1", 6, 0, SHT_PROGBITS, W | A},
    {".debug", 6, 0, SHT_PROGBITS, 0},
    {".debug_line", 11, 0, SHT_PROGBITS, 0},
    {".debug_info", 11, 0, SHT_PROGBITS, 0},
    {".debug_abbrev", 13, 0, SHT_PROGBITS, 0},
    {".debug_aranges", 14, 0, SHT_PROGBITS, 0},
    {".dynamic", 8, 0, SHT_DYNAMIC, A},
    {".dynstr", 7, 0, SHT_STRTAB, A},
    {".dynsym", 7, 0, SHT_DYNSYM, A},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_f[] = {
    {".fini", 5, 0, SHT_PROGBITS, A | X},
    {".fini_array", 11, -2, SHT_FINI_ARRAY, W | A},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_g[] = {
    {".gnu.linkonce.b", 15, -2, SHT_NOBITS, W | A},
    {".gnu.lto_", 9, -1, SHT_PROGBITS, E},
    {".got", 4, 0, SHT_PROGBITS, W | A},
    {".gnu.version", 12, 0, SHT_GNU_versym, 0},
    {".gnu.version_d", 14, 0, SHT_GNU_verdef, 0},
    {".gnu.version_r", 14, 0, SHT_GNU_verneed, 0},
    {".gnu.liblist", 12, 0, SHT_GNU_LIBLIST, A},
    {".gnu.conflict", 13, 0, SHT_RELA, A},
    {".gnu.hash", 9, 0, SHT_GNU_HASH, A},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_h[] = {
    {".hash", 5, 0, SHT_HASH, A},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_i[] = {
    {".init", 5, 0, SHT_PROGBITS, A | X},
    {".init_array", 11, -2, SHT_INIT_ARRAY, W | A},
    {".interp", 7, 0, SHT_PROGBITS, 0},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_l[] = {
    {".line", 5, 0, SHT_PROGBITS, 0},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_n[] = {
    {".note.GNU-stack", 15, 0, SHT_PROGBITS, 0},
    {".note", 5, -1, SHT_NOTE, 0},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_p[] = {
    {".preinit_array", 14, -2, SHT_PREINIT_ARRAY, W | A},
    {".plt", 4, 0, SHT_PROGBITS, A | X},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_r[] = {
    {".rodata", 7, -2, SHT_PROGBITS, A},
    {".rodata1", 8, 0, SHT_PROGBITS, A},
    {".rela", 5, -1, SHT_RELA, 0},
    {".rel", 4, -1, SHT_REL, 0},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_s[] = {
    {".shstrtab", 9, 0, SHT_STRTAB, 0},
    {".strtab", 7, 0, SHT_STRTAB, 0},
    {".symtab", 7, 0, SHT_SYMTAB, 0},
    {".stabstr", 5, 3, SHT_STRTAB, 0},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_t[] = {
    {".text", 5, -2, SHT_PROGBITS, A | X},
    {".tbss", 5, -2, SHT_NOBITS, W | A | T},
    {".tdata", 6, -2, SHT_PROGBITS, W | A | T},
    {nullptr, 0, 0, 0, 0},
};
constexpr elf_special_section special_z[] = {
    {".zdebug_line", 12, 0, SHT_PROGBITS, 0},
    {".zdebug_info", 12, 0, SHT_PROGBITS, 0},
    {".zdebug_abbrev", 14, 0, SHT_PROGBITS, 0},
    {".zdebug_aranges", 15, 0, SHT_PROGBITS, 0},
    {nullptr, 0, 0, 0, 0},
};

}  // namespace

const elf_special_section *const vexa_elf_special_sections[25] = {
    special_b,  // b
    special_c,  // c
    special_d,  // d
    nullptr,    // e
    special_f,  // f
    special_g,  // g
    special_h,  // h
    special_i,  // i
    nullptr,    // j
    nullptr,    // k
    special_l,  // l
    nullptr,    // m
    special_n,  // n
    nullptr,    // o
    special_p,  // p
    nullptr,    // q
    special_r,  // r
    special_s,  // s
    special_t,  // t
    nullptr,    // u
    nullptr,    // v
    nullptr,    // w
    nullptr,    // x
    nullptr,    // y
    special_z,  // z
};

const elf_special_section *vexa_elf_special_section_match(const char *name,
                                                          const elf_special_section *table,
                                                          bool rela) {
  size_t len = std::strlen(name);
  for (const elf_special_section *row = table; row->prefix != nullptr; row++) {
    size_t plen = row->prefix_length;
    // The name's length is known: a prefix longer than the name, or whose
    // last character differs (most rows), is passed over without a call.
    if (plen != 0 && (len < plen || name[plen - 1] != row->prefix[plen - 1] ||
                      std::memcmp(name, row->prefix, plen) != 0))
      continue;
    if (row->suffix_length > 0) {
      size_t slen = static_cast<size_t>(row->suffix_length);
      if (len >= plen + slen &&
          std::memcmp(name + len - slen, row->prefix + plen, slen) == 0)
        return row;
      continue;
    }
    if (len == plen) return row;
    if (row->suffix_length == 0) continue;
    if (name[plen] == '.') return row;
    if (row->suffix_length == -1 && !(rela && row->type == SHT_REL)) return row;
  }
  return nullptr;
}

const elf_special_section *vexa_elf_special_section_lookup(vexa *h, vexa_section *sec) {
  if (sec->name == nullptr || sec->name[0] == '\0') return nullptr;
  const elf_backend_data *bed = backend(h);
  bool rela = sec->uses_rela != 0;
  if (bed->own_special_sections != nullptr) {
    const elf_special_section *row =
        vexa_elf_special_section_match(sec->name, bed->own_special_sections, rela);
    if (row != nullptr) return row;
  }
  if (sec->name[0] != '.' || sec->name[1] < 'b' || sec->name[1] > 'z') return nullptr;
  const elf_special_section *table = vexa_elf_special_sections[sec->name[1] - 'b'];
  if (table == nullptr) return nullptr;
  return vexa_elf_special_section_match(sec->name, table, rela);
}

// ====================================================================
// Sections by index, groups
// ====================================================================
vexa_section *vexa_elf_section_by_index(vexa *h, unsigned index) {
  elf_file_data *fd = tdata(h);
  if (fd == nullptr || fd->section_headers == nullptr || index >= fd->section_count)
    return nullptr;
  return fd->section_headers[index]->section;
}

bool vexa_elf_is_group_member(vexa *, vexa_section *sec) {
  return secdata(sec) != nullptr && secdata(sec)->next_in_group != nullptr;
}

const char *vexa_elf_group_signature(vexa *, vexa_section *sec) {
  elf_section_data *sd = secdata(sec);
  if (sd != nullptr && sd->group_section != nullptr) return sd->group.name;
  return nullptr;
}

namespace {

elf_group_word *group_words(const elf_section_header *hdr) {
  return reinterpret_cast<elf_group_word *>(hdr->contents);
}

// The external symbol INDEX of the symbol table LINK into EXT: from the
// symbols of the groups when read, else from the file. An object of
// thousands of groups names them by symbols all over its table, and read one
// by one they would each refill a read buffer.
bool read_signature_symbol(vexa *h, unsigned link, const elf_section_header *symtab, uint64_t index,
                           unsigned char *ext) {
  elf_file_data *fd = tdata(h);
  const uint64_t size = backend(h)->s->sizeof_sym;
  const uint64_t count = symtab->sh_size / size;
  if (!fd->group_symbols_tried) {
    fd->group_symbols_tried = true;
    constexpr uint32_t kFewGroups = 16;
    uint64_t first = ~uint64_t{0}, last = 0;
    uint32_t named = 0;
    for (uint32_t g = 0; g < fd->group_count && fd->group_headers != nullptr; ++g) {
      const elf_section_header *group = fd->group_headers[g];
      if (group == nullptr || group->sh_link != link || group->sh_info >= count) continue;
      ++named;
      if (group->sh_info < first) first = group->sh_info;
      if (group->sh_info > last) last = group->sh_info;
    }
    uint64_t offset = 0;
    const uint64_t bytes = named != 0 ? (last - first + 1) * size : 0;
    if (named >= kFewGroups && add_ok(symtab->sh_offset, first * size, &offset) && fits_file(h, offset, bytes)) {
      // Not read at once, the symbols are read one by one as before, and
      // what they find decides: this read leaves no error behind.
      const vexa_error_code before = vexa_last_error();
      auto *buffer = static_cast<unsigned char *>(vexa_pool_alloc(h, bytes));
      const bool read = buffer != nullptr && read_at(h, offset, buffer, bytes);
      vexa_set_error(before);
      if (read) {
        fd->group_symbols = buffer;
        fd->group_symbols_first = first;
        fd->group_symbols_count = last - first + 1;
        fd->group_symbols_link = link;
      }
    }
  }
  if (fd->group_symbols != nullptr && fd->group_symbols_link == link && index >= fd->group_symbols_first &&
      index - fd->group_symbols_first < fd->group_symbols_count) {
    std::memcpy(ext, fd->group_symbols + (index - fd->group_symbols_first) * size, size);
    return true;
  }
  return read_at(h, symtab->sh_offset + index * size, ext, size);
}

// Name of the symbol that names a group: symbol sh_info of the symbol table
// that the group header links to.
const char *group_signature_name(vexa *h, const elf_section_header *group_hdr) {
  elf_file_data *fd = tdata(h);
  unsigned link = group_hdr->sh_link;
  if (link == 0 || link >= fd->section_count ||
      fd->section_headers[link]->sh_type != SHT_SYMTAB)
    return nullptr;
  if (!vexa_elf_build_section_from_header(h, link)) return nullptr;
  const elf_section_header *symtab = fd->section_headers[link];
  const elf_size_info *s = backend(h)->s;
  uint64_t index = group_hdr->sh_info;
  if (symtab->sh_entsize != s->sizeof_sym || index >= symtab->sh_size / s->sizeof_sym)
    return nullptr;
  unsigned char ext[ELF64_SYM_SIZE];
  if (!read_signature_symbol(h, link, symtab, index, ext)) return nullptr;
  // The extension word only matters for the section index of an unnamed
  // section symbol; a zero word is enough to name every other symbol. It is
  // read only when needed: read for every group, it would alternate with
  // the symbol reads between two distant tables and refill the read buffer
  // twice per group.
  unsigned char shndx_ext[4] = {0, 0, 0, 0};
  elf_sym_entry sym{};
  if (!s->symbol_from_external(h, ext, shndx_ext, &sym)) return nullptr;
  if (sym.st_name != 0) return vexa_elf_string_at(h, symtab->sh_link, sym.st_name);
  if (elf_st_type(sym.st_info) != STT_SECTION) return "";
  for (elf_symtab_shndx_entry *e = fd->symtab_shndx_list; e != nullptr; e = e->next) {
    if (e->hdr.sh_link == link) {
      uint64_t at = e->hdr.sh_offset + index * 4;
      if (index * 4 + 4 <= e->hdr.sh_size && read_at(h, at, shndx_ext, 4)) break;
    }
  }
  if (!s->symbol_from_external(h, ext, shndx_ext, &sym)) return nullptr;
  if (sym.st_shndx < fd->section_count) {
    const elf_section_header *target = fd->section_headers[sym.st_shndx];
    if (target->sh_name != 0)
      return vexa_elf_string_at(h, fd->header.e_shstrndx, target->sh_name);
  }
  return "";
}

// Builds the handle's array of valid SHT_GROUP headers with their member
// lists. False when no group is usable.
bool build_group_array(vexa *h) {
  elf_file_data *fd = tdata(h);
  uint32_t n = 0;
  for (uint32_t i = 1; i < fd->section_count; i++) {
    const elf_section_header *hdr = fd->section_headers[i];
    if (hdr->sh_type == SHT_GROUP && hdr->sh_size >= 8 && hdr->sh_entsize == 4 &&
        hdr->sh_size % 4 == 0)
      n++;
  }
  if (n == 0) {
    fd->group_count = ELF_GROUPS_NONE;
    return false;
  }
  auto array = static_cast<elf_section_header **>(
      vexa_pool_zalloc(h, uint64_t{n} * sizeof(elf_section_header *)));
  if (array == nullptr) return false;
  // Recorded first: processing a group header may come back here for a
  // member, and must then find the array being built rather than start over.
  fd->group_headers = array;
  fd->group_count = n;
  fd->group_search_start = 0;
  uint32_t k = 0;
  bool any_valid = false;
  for (uint32_t i = 1; i < fd->section_count && k < n; i++) {
    elf_section_header *hdr = fd->section_headers[i];
    if (!(hdr->sh_type == SHT_GROUP && hdr->sh_size >= 8 && hdr->sh_entsize == 4 &&
          hdr->sh_size % 4 == 0))
      continue;
    if (!vexa_elf_build_section_from_header(h, i)) return false;
    array[k++] = hdr;
    hdr->contents = nullptr;
    uint64_t size = hdr->sh_size;
    uint64_t words = size / 4;
    std::unique_ptr<unsigned char[]> raw;
    bool ok = static_cast<int64_t>(size) >= 0 && seek_to(h, hdr->sh_offset);
    if (ok) {
      uint64_t file_size = vexa_readable_size(h);
      if (file_size != 0 && file_size < size) {
        vexa_set_error(VEXA_E_TRUNCATED);
        ok = false;
      }
    }
    elf_group_word *member_words = nullptr;
    // Most groups name a few members: their words are read into a block on the stack,
    // not one taken from the heap and given back for each of a file's many groups.
    unsigned char few[256];
    unsigned char *words_read = nullptr;
    if (ok) {
      if (size <= sizeof few) {
        words_read = few;
      } else {
        raw.reset(new (std::nothrow) unsigned char[size]);
        words_read = raw.get();
      }
      member_words = static_cast<elf_group_word *>(
          vexa_pool_alloc(h, words * sizeof(elf_group_word)));
      ok = words_read != nullptr && member_words != nullptr && read_exact(h, words_read, size);
    }
    if (!ok) {
      _vexa_report_error("%pB: invalid size field in group section header: %#llx", h,
                         static_cast<unsigned long long>(size));
      vexa_set_error(VEXA_E_BAD_VALUE);
      continue;
    }
    any_valid = true;
    for (uint64_t w = words; w-- > 1;) {
      uint32_t idx = static_cast<uint32_t>(hget32(h, words_read + w * 4));
      if (idx >= fd->section_count || fd->section_headers[idx]->sh_type == SHT_GROUP) {
        _vexa_report_error("%pB: invalid entry in SHT_GROUP section [%u]", h, i);
        member_words[w].member = nullptr;
      } else {
        member_words[w].member = fd->section_headers[idx];
        member_words[w].member->sh_flags |= SHF_GROUP;
      }
    }
    member_words[0].flags = hget32(h, words_read);
    hdr->contents = reinterpret_cast<unsigned char *>(member_words);
    if ((member_words[0].flags & GRP_COMDAT) != 0 && hdr->section != nullptr)
      hdr->section->flags = (hdr->section->flags & ~LINK_ONCE_MASK) | LINK_ONCE |
                            LINK_ONCE_DISCARD;
  }
  if (!any_valid) {
    fd->group_headers = nullptr;
    fd->group_count = ELF_GROUPS_NONE;
    _vexa_report_error("%pB: no valid group sections found", h);
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  return true;
}

// Gives a new SHF_GROUP section its group: its ring of members and the
// group's name.
bool setup_group(vexa *h, const elf_section_header *hdr, vexa_section *sec) {
  elf_file_data *fd = tdata(h);
  if (fd->group_count == 0) {
    if (!build_group_array(h) && fd->group_count != ELF_GROUPS_NONE) return false;
  }
  if (fd->group_count != ELF_GROUPS_NONE && fd->group_count != 0 &&
      fd->group_headers != nullptr) {
    uint32_t n = fd->group_count;
    for (uint32_t step = 0; step < n; step++) {
      uint32_t g = (fd->group_search_start + step) % n;
      elf_section_header *group_hdr = fd->group_headers[g];
      if (group_hdr == nullptr) continue;
      if (group_hdr->contents == nullptr || group_hdr->sh_size < 4) {
        if (group_hdr->section != nullptr)
          _vexa_report_error("%pB: group section '%pA' has no contents", h,
                             group_hdr->section);
        fd->group_headers[g] = nullptr;
        vexa_set_error(VEXA_E_BAD_VALUE);
        return false;
      }
      elf_group_word *words = group_words(group_hdr);
      uint64_t nwords = group_hdr->sh_size / 4;
      bool listed = false;
      for (uint64_t w = 1; w < nwords; w++)
        if (words[w].member == hdr) {
          listed = true;
          break;
        }
      if (!listed) continue;
      // Join the ring of a member that already has one.
      vexa_section *ring = nullptr;
      for (uint64_t w = 1; w < nwords && ring == nullptr; w++) {
        const elf_section_header *m = words[w].member;
        if (m != nullptr && m != hdr && m->section != nullptr &&
            secdata(m->section)->next_in_group != nullptr)
          ring = m->section;
      }
      elf_section_data *sd = secdata(sec);
      if (ring != nullptr) {
        sd->group.name = secdata(ring)->group.name;
        sd->next_in_group = secdata(ring)->next_in_group;
        secdata(ring)->next_in_group = sec;
      } else {
        const char *name = group_signature_name(h, group_hdr);
        if (name == nullptr) return false;
        sd->group.name = name;
        sd->next_in_group = sec;
      }
      if (group_hdr->section != nullptr) secdata(group_hdr->section)->next_in_group = sec;
      fd->group_search_start = g;
      break;
    }
  }
  if (secdata(sec)->group.name == nullptr) {
    _vexa_report_error("%pB: no group info for section '%pA'", h, sec);
    return false;
  }
  return true;
}

}  // namespace

// ====================================================================
// Making a section from a header
// ====================================================================
bool vexa_elf_make_section_from_header(vexa *h, elf_section_header *hdr, const char *name,
                                       unsigned index) {
  if (hdr->section != nullptr) return true;
  elf_file_data *fd = tdata(h);
  const elf_backend_data *bed = backend(h);
  unsigned opb = vexa_section_octets_per_byte(h, nullptr);
  if (opb == 0) opb = 1;

  making_section_from_header = true;
  vexa_section *sec = vexa_add_duplicate_section_flags(h, name, 0);
  making_section_from_header = false;
  if (sec == nullptr) return false;
  elf_section_data *sd = secdata(sec);
  sd->this_hdr = *hdr;
  sd->this_hdr.section = sec;
  note_header_shape(fd, sd->this_hdr);
  sd->this_index = static_cast<int32_t>(index);
  hdr->section = sec;
  sec->file_position = static_cast<int64_t>(hdr->sh_offset);

  vexa_section_flags flags = 0;
  if (hdr->sh_type == SHT_NOBITS) {
    if (hdr->sh_flags & SHF_ALLOC) flags |= ALLOC;
  } else {
    flags |= CONTENTS;
    if (hdr->sh_type == SHT_GROUP) flags |= GROUP;
    if (hdr->sh_flags & SHF_ALLOC) flags |= ALLOC | LOAD;
  }
  if (!(hdr->sh_flags & SHF_WRITE)) flags |= READONLY;
  if (hdr->sh_flags & SHF_EXECINSTR) flags |= CODE;
  else if (flags & LOAD) flags |= DATA;
  if (hdr->sh_flags & SHF_MERGE) {
    flags |= MERGEABLE;
    h->mergeable_seen = 1;
    sec->entry_size = static_cast<uint32_t>(hdr->sh_entsize);
  }
  if (hdr->sh_flags & SHF_STRINGS) flags |= STRING_PIECES;
  if (hdr->sh_flags & SHF_TLS) flags |= THREAD_LOCAL;
  if (hdr->sh_flags & SHF_EXCLUDE) flags |= EXCLUDE;
  unsigned char osabi = fd->header.e_ident[EI_OSABI];
  if ((osabi == ELFOSABI_NONE || osabi == ELFOSABI_LINUX || osabi == ELFOSABI_FREEBSD) &&
      (hdr->sh_flags & SHF_GNU_MBIND))
    fd->mbind_seen = 1;

  // The names below differ in their second character, which picks the few worth
  // comparing: compared in turn, all eight were compared for each of the thousands of
  // ".group" sections a C++ link reads.
  const char second = name[0] == '.' ? name[1] : '\0';
  if (!(flags & ALLOC) && name[0] == '.') {
    if ((second == 'd' && starts_with(name, ".debug")) ||
        (second == 'g' && starts_with(name, ".gnu.linkonce.wi.")) ||
        (second == 'z' && starts_with(name, ".zdebug"))) {
      flags |= DEBUGGING | OCTETS;
    } else if ((second == 'g' && starts_with(name, ".gnu.build.attributes")) ||
               (second == 'n' && starts_with(name, ".note.gnu"))) {
      flags |= OCTETS;
      opb = 1;
    } else if ((second == 'l' && starts_with(name, ".line")) || (second == 's' && starts_with(name, ".stab")) ||
               (second == 'g' && std::strcmp(name, ".gdb_index") == 0)) {
      flags |= DEBUGGING;
    }
  }

  sec->user_set_address = 1;
  sec->address = hdr->sh_addr / opb;
  sec->load_address = sec->address;
  if (!vexa_section_resize(sec, hdr->sh_size)) return false;
  sec->align_log2 = ceil_log2(hdr->sh_addralign);

  // SHF_GROUP: the group set-up below links the ring; a .gnu.linkonce
  // section outside a group is a link-once section of its own.
  if (hdr->sh_flags & SHF_GROUP) {
    sec->flags = flags;
    if (!setup_group(h, hdr, sec)) return false;
    flags = sec->flags;
  }
  if (second == 'g' && starts_with(name, ".gnu.linkonce") && secdata(sec)->next_in_group == nullptr)
    flags = (flags & ~LINK_ONCE_MASK) | LINK_ONCE | LINK_ONCE_DISCARD;
  sec->flags = flags;
  if (bed->section_flags_hook != nullptr && !bed->section_flags_hook(hdr)) return false;

  if (hdr->sh_type == SHT_NOTE && hdr->sh_size != 0) {
    if (!fits_file(h, hdr->sh_offset, hdr->sh_size)) {
      vexa_set_error(VEXA_E_TRUNCATED);
      return false;
    }
    std::unique_ptr<char[]> notes(new (std::nothrow) char[hdr->sh_size + 1]);
    if (!notes) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      return false;
    }
    if (!read_at(h, hdr->sh_offset, notes.get(), hdr->sh_size)) return false;
    notes[hdr->sh_size] = '\0';
    vexa_elf_parse_notes(h, notes.get(), hdr->sh_size, hdr->sh_offset, hdr->sh_addralign);
  }

  if ((flags & ALLOC) && fd->segment_headers != nullptr) {
    const elf_segment_header *ph = fd->segment_headers;
    uint32_t nph = fd->header.e_phnum;
    // Without physical addresses a section's load address stays its address,
    // unless its address lies in no segment: see below.
    const bool without_physical = without_physical_addresses(ph, nph);
    // Range tests written so that no sum can wrap.
    auto within = [](uint64_t start, uint64_t size, uint64_t base, uint64_t limit) {
      return start >= base && size <= limit && start - base <= limit - size;
    };
    bool found = false;
    for (uint32_t i = 0; i < nph; i++) {
      const elf_segment_header &p = ph[i];
      bool tls = (hdr->sh_flags & SHF_TLS) != 0;
      if (p.p_type != (tls ? PT_TLS : PT_LOAD)) continue;
      bool inside;
      if (hdr->sh_type == SHT_NOBITS) {
        inside = within(hdr->sh_addr, hdr->sh_size, p.p_vaddr, p.p_memsz);
      } else {
        inside = within(hdr->sh_offset, hdr->sh_size, p.p_offset, p.p_filesz);
        if (inside && (hdr->sh_flags & SHF_ALLOC))
          inside = within(hdr->sh_addr, hdr->sh_size, p.p_vaddr, p.p_memsz);
      }
      if (!inside) continue;
      found = true;
      if (without_physical) break;
      if (!(flags & LOAD))
        sec->load_address = (p.p_paddr + hdr->sh_addr - p.p_vaddr) / opb;
      else
        sec->load_address = (p.p_paddr + hdr->sh_offset - p.p_offset) / opb;
      if (hdr->sh_addr >= p.p_vaddr && hdr->sh_addr + hdr->sh_size <= p.p_vaddr + p.p_memsz)
        break;
    }
    // A loaded section whose address lies in no segment is still loaded
    // from its file bytes: the loadable segment holding them by file
    // position gives its load address (its p_vaddr when the headers name no
    // physical address), so an image written by load address puts the bytes
    // where the loader does.
    if (!found && (flags & LOAD) && hdr->sh_type != SHT_NOBITS &&
        (hdr->sh_flags & SHF_TLS) == 0) {
      for (uint32_t i = 0; i < nph; i++) {
        const elf_segment_header p = as_loaded(ph[i], without_physical);
        if (p.p_type != PT_LOAD || !within(hdr->sh_offset, hdr->sh_size, p.p_offset, p.p_filesz))
          continue;
        sec->load_address = (p.p_paddr + hdr->sh_offset - p.p_offset) / opb;
        break;
      }
    }
  }

  size_t name_len = std::strlen(name);
  if ((flags & DEBUGGING) &&
      ((name_len > 6 && name[1] == 'd' && name[6] == '_') ||
       (name_len > 7 && name[1] == 'z' && name[7] == '_'))) {
    int header_size = 0;
    uint64_t uncompressed = 0;
    unsigned power = 0;
    bool compressed = vexa_is_section_compressed_with_header(h, sec, &header_size,
                                                             &uncompressed, &power);
    bool action = false, decompressing = false;
    if (compressed && (h->file_flags & FILE_DECOMPRESS_DEBUG)) {
      if (!vexa_init_section_decompress_status(h, sec)) {
        _vexa_report_error("%pB: unable to initialize decompress status for section %s", h,
                           name);
        return false;
      }
      action = decompressing = true;
    } else if ((flags & CONTENTS) && (h->file_flags & FILE_COMPRESS_DEBUG) &&
               header_size >= 0 && uncompressed > 0 &&
               // An alignment the compression header cannot record (a
               // damaged field) leaves the section as it is, for the tools
               // to refuse as they refuse it uncompressed.
               sec->align_log2 < backend(h)->s->address_bits &&
               (!compressed ||
                (header_size > 0) != ((h->file_flags & FILE_COMPRESS_GABI) != 0))) {
      if (!vexa_start_section_compression(h, sec)) {
        _vexa_report_error("%pB: unable to initialize compress status for section %s", h,
                           name);
        return false;
      }
      action = true;
    }
    if (action) {
      if (h->linker_input) {
        if (name[1] == 'z' &&
            (decompressing || (h->file_flags & FILE_COMPRESS_GABI) != 0)) {
          char *renamed = pool_strdup(h, name, name_len);
          if (renamed == nullptr) return false;
          std::memmove(renamed + 1, renamed + 2, name_len - 1);
          renamed[0] = '.';
          vexa_section_rename(sec, renamed);
        }
      } else {
        sec->flags |= ELF_RENAME_ON_WRITE;
      }
    }
  }

  if (second == 'g' && starts_with(name, ".gnu.lto_.lto.")) {
    unsigned char head[8];
    if (vexa_section_fetch_contents(h, sec, head, 0, 8)) h->slim_lto = head[4] & 1;
  }
  return true;
}

// ====================================================================
// Processing one section header by its type
// ====================================================================
namespace {

// Loop detection across nested calls (process-wide; one handle at a time).
unsigned nesting_level;
uint32_t *loop_marks;
const vexa *loop_marks_owner;

// Headers whose sh_link named `index` when the headers were read, in
// ascending order. False on exhaustion.
bool build_link_index(vexa *h) {
  elf_file_data *fd = tdata(h);
  if (fd->linked_first != nullptr) return true;
  uint64_t n = fd->section_count;
  auto first = static_cast<uint32_t *>(vexa_pool_zalloc(h, n * sizeof(uint32_t)));
  auto next = static_cast<uint32_t *>(vexa_pool_zalloc(h, n * sizeof(uint32_t)));
  if (first == nullptr || next == nullptr) return false;
  for (uint32_t i = static_cast<uint32_t>(n); i-- > 1;) {
    uint32_t link = fd->section_headers[i]->sh_link;
    if (link >= n) continue;
    next[i] = first[link];
    first[link] = i;
  }
  fd->linked_first = first;
  fd->linked_next = next;
  return true;
}

// The number of SHT_SYMTAB headers, counted once.
void count_symtab_headers(elf_file_data *fd) {
  if (fd->symtab_headers_counted) return;
  for (uint32_t i = 1; i < fd->section_count; i++)
    if (fd->section_headers[i]->sh_type == SHT_SYMTAB) {
      fd->symtab_header_count++;
      fd->last_symtab_header = i;
    }
  fd->symtab_headers_counted = true;
}

bool make_plain(vexa *h, unsigned index, const char *name) {
  return vexa_elf_make_section_from_header(h, tdata(h)->section_headers[index], name, index);
}

bool process_symtab(vexa *h, unsigned index, const char *name) {
  elf_file_data *fd = tdata(h);
  elf_section_header *hdr = fd->section_headers[index];
  if (fd->symtab_index == index) return true;
  if (hdr->sh_entsize != backend(h)->s->sizeof_sym) return false;
  if (uint64_t{hdr->sh_info} * hdr->sh_entsize > hdr->sh_size) {
    if (hdr->sh_size != 0) return false;
    hdr->sh_info = 0;
    return true;
  }
  if (fd->symtab_index != 0) {
    _vexa_report_error(
        "%pB: warning: multiple symbol tables detected - ignoring the table in section %u", h,
        index);
    return true;
  }
  fd->symtab_index = index;
  fd->symtab_hdr = *hdr;
  fd->section_headers[index] = &fd->symtab_hdr;
  h->file_flags |= HAS_SYMS;
  if ((fd->symtab_hdr.sh_flags & SHF_ALLOC) && (h->file_flags & DYNAMIC))
    if (!vexa_elf_make_section_from_header(h, &fd->symtab_hdr, name, index)) return false;
  for (elf_symtab_shndx_entry *e = fd->symtab_shndx_list; e != nullptr; e = e->next)
    if (e->hdr.sh_link == index) return true;
  for (unsigned i = index + 1; i < fd->section_count; i++)
    if (fd->section_headers[i]->sh_type == SHT_SYMTAB_SHNDX &&
        fd->section_headers[i]->sh_link == index)
      return vexa_elf_build_section_from_header(h, i);
  for (unsigned i = 1; i < index; i++)
    if (fd->section_headers[i]->sh_type == SHT_SYMTAB_SHNDX &&
        fd->section_headers[i]->sh_link == index)
      return vexa_elf_build_section_from_header(h, i);
  return true;
}

bool process_dynsym(vexa *h, unsigned index, const char *name) {
  elf_file_data *fd = tdata(h);
  elf_section_header *hdr = fd->section_headers[index];
  if (fd->dynsymtab_index == index) return true;
  if (hdr->sh_entsize != backend(h)->s->sizeof_sym) return false;
  if (uint64_t{hdr->sh_info} * hdr->sh_entsize > hdr->sh_size) {
    if (hdr->sh_size != 0) return false;
    hdr->sh_info = 0;
    return true;
  }
  if (fd->dynsymtab_index != 0) {
    _vexa_report_error(
        "%pB: warning: multiple dynamic symbol tables detected - ignoring the table in section %u",
        h, index);
    return true;
  }
  fd->dynsymtab_index = index;
  fd->dynsymtab_hdr = *hdr;
  fd->section_headers[index] = &fd->dynsymtab_hdr;
  h->file_flags |= HAS_SYMS;
  return vexa_elf_make_section_from_header(h, &fd->dynsymtab_hdr, name, index);
}

// A string table named by a recorded symbol table becomes that table's
// string-table copy; answers -1 when it is named by neither.
int take_as_symbol_strtab(vexa *h, unsigned index, const char *name) {
  elf_file_data *fd = tdata(h);
  elf_section_header *hdr = fd->section_headers[index];
  if (fd->symtab_index != 0 && fd->symtab_hdr.sh_link == index) {
    fd->strtab_hdr = *hdr;
    fd->section_headers[index] = &fd->strtab_hdr;
    return 1;
  }
  if (fd->dynsymtab_index != 0 && fd->dynsymtab_hdr.sh_link == index) {
    fd->dynstrtab_hdr = *hdr;
    fd->section_headers[index] = &fd->dynstrtab_hdr;
    return vexa_elf_make_section_from_header(h, &fd->dynstrtab_hdr, name, index) ? 1 : 0;
  }
  return -1;
}

bool process_strtab(vexa *h, unsigned index, const char *name) {
  elf_file_data *fd = tdata(h);
  elf_section_header *hdr = fd->section_headers[index];
  if (hdr->section != nullptr) return true;
  if (index == fd->header.e_shstrndx) {
    fd->shstrtab_hdr = *hdr;
    fd->section_headers[index] = &fd->shstrtab_hdr;
    return true;
  }
  int taken = take_as_symbol_strtab(h, index, name);
  if (taken >= 0) return taken == 1;
  if (fd->symtab_index == 0 || fd->dynsymtab_index == 0) {
    if (!build_link_index(h)) return false;
    for (uint32_t i = fd->linked_first[index]; i != 0; i = fd->linked_next[i]) {
      if (fd->section_headers[i]->sh_link != index) continue;
      if (i == index) return false;
      if (!vexa_elf_build_section_from_header(h, i)) return false;
      taken = take_as_symbol_strtab(h, index, name);
      if (taken >= 0) return taken == 1;
    }
  }
  return vexa_elf_make_section_from_header(h, fd->section_headers[index], name, index);
}

bool process_reloc(vexa *h, unsigned index, const char *name) {
  elf_file_data *fd = tdata(h);
  const elf_size_info *s = backend(h)->s;
  elf_section_header *hdr = fd->section_headers[index];
  bool rela = hdr->sh_type == SHT_RELA;
  if (hdr->sh_entsize != (rela ? s->sizeof_rela_entry : s->sizeof_rel_entry)) return false;
  if (hdr->sh_link >= fd->section_count) {
    _vexa_report_error("%pB: invalid link %u for reloc section %s (index %u)", h,
                       hdr->sh_link, name, index);
    return make_plain(h, index, name);
  }
  auto is_symtab = [&](unsigned i) {
    uint32_t t = fd->section_headers[i]->sh_type;
    return t == SHT_SYMTAB || t == SHT_DYNSYM;
  };
  if (!(h->file_flags & (EXEC_P | DYNAMIC)) && !is_symtab(hdr->sh_link)) {
    count_symtab_headers(fd);
    if (fd->symtab_header_count == 1) hdr->sh_link = fd->last_symtab_header;
  }
  if (is_symtab(hdr->sh_link) && !vexa_elf_build_section_from_header(h, hdr->sh_link))
    return false;
  if (((h->file_flags & (EXEC_P | DYNAMIC)) && (hdr->sh_flags & SHF_ALLOC)) ||
      hdr->sh_link == 0 || hdr->sh_link != fd->symtab_index || hdr->sh_info == 0 ||
      hdr->sh_info >= fd->section_count ||
      fd->section_headers[hdr->sh_info]->sh_type == SHT_REL ||
      fd->section_headers[hdr->sh_info]->sh_type == SHT_RELA)
    return make_plain(h, index, name);
  if (!vexa_elf_build_section_from_header(h, hdr->sh_info)) return false;
  vexa_section *target = vexa_elf_section_by_index(h, hdr->sh_info);
  if (target == nullptr) return false;
  elf_section_data *td = secdata(target);
  elf_reloc_set *set = rela ? &td->rela : &td->rel;
  if (set->hdr != nullptr) {
    const elf_backend_data *bed = backend(h);
    if (bed->secondary_reloc_init == nullptr ||
        !bed->secondary_reloc_init(h, hdr, name, index))
      _vexa_report_error(
          "%pB: warning: secondary relocation section '%s' for section %pA found - ignoring",
          h, name, target);
    return true;
  }
  uint64_t entries = hdr->sh_size / hdr->sh_entsize * s->relocs_per_external;
  if (entries > UINT32_MAX - target->num_relocs) {
    vexa_set_error(VEXA_E_BAD_VALUE);
    return false;
  }
  // The header array's own entry serves as the section's relocation header: it lives in
  // the handle's pool as long as a copy would, nothing else writes it, and a copy was 80
  // bytes more for each relocation table of an input (most input sections of a compiled
  // C++ object have one).
  set->hdr = hdr;
  target->num_relocs += static_cast<uint32_t>(entries);
  target->relocs = nullptr;
  target->flags |= RELOC;
  target->reloc_position = static_cast<int64_t>(hdr->sh_offset);
  if (rela && hdr->sh_size != 0) target->uses_rela = 1;
  // A section whose relocations come only as SHT_REL keeps its addends in
  // place; written back as RELA they would lose them, so a copy writes REL.
  if (!rela && hdr->sh_size != 0 && td->rela.hdr == nullptr) target->uses_rela = 0;
  h->file_flags |= HAS_RELOC;
  return true;
}

bool build_one(vexa *h, unsigned index) {
  elf_file_data *fd = tdata(h);
  elf_section_header *hdr = fd->section_headers[index];
  const char *name = vexa_elf_string_or_empty(h, fd->header.e_shstrndx, hdr->sh_name);
  if (name == nullptr) return false;
  const elf_backend_data *bed = backend(h);

  switch (hdr->sh_type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;
    case SHT_PROGBITS:
    case SHT_HASH:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_GNU_HASH:
    case SHT_GNU_LIBLIST:
      return make_plain(h, index, name);
    case SHT_SYMTAB:
      return process_symtab(h, index, name);
    case SHT_DYNSYM:
      return process_dynsym(h, index, name);
    case SHT_STRTAB:
      return process_strtab(h, index, name);
    case SHT_REL:
    case SHT_RELA:
      return process_reloc(h, index, name);
    case SHT_DYNAMIC: {
      if (!make_plain(h, index, name)) return false;
      if (hdr->sh_link >= fd->section_count) return false;
      if (fd->section_headers[hdr->sh_link]->sh_type != SHT_STRTAB) {
        if (fd->dynsymtab_index != 0) {
          hdr->sh_link = fd->dynsymtab_hdr.sh_link;
        } else {
          for (unsigned i = 1; i < fd->section_count; i++)
            if (fd->section_headers[i]->sh_type == SHT_DYNSYM) {
              hdr->sh_link = fd->section_headers[i]->sh_link;
              break;
            }
        }
        if (hdr->section != nullptr) secdata(hdr->section)->this_hdr.sh_link = hdr->sh_link;
      }
      return true;
    }
    case SHT_GROUP:
      if (hdr->sh_size < 4 || hdr->sh_entsize != 4 || hdr->sh_size % 4 != 0) return false;
      return make_plain(h, index, name);
    case SHT_SYMTAB_SHNDX: {
      for (elf_symtab_shndx_entry *e = fd->symtab_shndx_list; e != nullptr; e = e->next)
        if (e->ndx == index) return true;
      auto entry = static_cast<elf_symtab_shndx_entry *>(
          vexa_pool_zalloc(h, sizeof(elf_symtab_shndx_entry)));
      if (entry == nullptr) return false;
      entry->hdr = *hdr;
      entry->ndx = index;
      entry->next = fd->symtab_shndx_list;
      fd->symtab_shndx_list = entry;
      fd->section_headers[index] = &entry->hdr;
      return true;
    }
    case SHT_GNU_verdef:
      fd->verdef_hdr = *hdr;
      fd->verdef_index = index;
      return make_plain(h, index, name);
    case SHT_GNU_verneed:
      fd->verref_hdr = *hdr;
      fd->verref_index = index;
      return make_plain(h, index, name);
    case SHT_GNU_versym:
      if (hdr->sh_entsize != 2) return false;
      fd->versym_hdr = *hdr;
      fd->versym_index = index;
      return make_plain(h, index, name);
    default:
      break;
  }
  if (hdr->sh_type == SHT_GNU_ATTRIBUTES || hdr->sh_type == bed->attr_section_type) {
    if (!make_plain(h, index, name)) return false;
    _vexa_elf_parse_attributes(h, hdr);
    return true;
  }
  if (bed->section_from_header != nullptr && bed->section_from_header(h, hdr, name, index))
    return true;
  if ((hdr->sh_type >= SHT_LOUSER && !(hdr->sh_flags & SHF_ALLOC)) ||
      (hdr->sh_type >= SHT_LOOS && hdr->sh_type <= SHT_HIOS &&
       !(hdr->sh_flags & SHF_OS_NONCONFORMING)))
    return make_plain(h, index, name);
  _vexa_report_error("%pB: unknown type [%#x] section `%s'", h, hdr->sh_type, name);
  return false;
}

}  // namespace

bool vexa_elf_build_section_from_header(vexa *h, unsigned index) {
  elf_file_data *fd = tdata(h);
  if (fd == nullptr || fd->section_headers == nullptr || index >= fd->section_count)
    return false;
  bool result = false;
  nesting_level++;
  bool checked = true;
  if (nesting_level >= 4) {
    if (loop_marks == nullptr || loop_marks_owner != h) {
      std::free(loop_marks);
      loop_marks = static_cast<uint32_t *>(std::calloc(fd->section_count, sizeof(uint32_t)));
      loop_marks_owner = loop_marks != nullptr ? h : nullptr;
    }
    if (loop_marks == nullptr) {
      vexa_set_error(VEXA_E_NO_MEMORY);
      checked = false;
    } else if (loop_marks[index] != 0) {
      _vexa_report_error("%pB: warning: loop in section dependencies detected", h);
      checked = false;
    } else {
      loop_marks[index] = 1;
    }
  }
  if (checked) result = build_one(h, index);
  if (loop_marks != nullptr && loop_marks_owner == h) loop_marks[index] = 0;
  if (--nesting_level == 0) {
    std::free(loop_marks);
    loop_marks = nullptr;
    loop_marks_owner = nullptr;
  }
  return result;
}

// ====================================================================
// After all headers: link-order targets and group members
// ====================================================================
bool _vexa_elf_resolve_section_links(vexa *h) {
  elf_file_data *fd = tdata(h);
  const elf_backend_data *bed = backend(h);
  bool ok = true;
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
    elf_section_data *sd = secdata(s);
    const elf_section_header &hdr = sd->this_hdr;
    if (hdr.sh_flags & SHF_LINK_ORDER) {
      if (hdr.sh_link == 0) {
        bed->link_order_error("%pB: warning: sh_link not set for section `%pA'", h, s);
      } else {
        vexa_section *target = vexa_elf_section_by_index(h, hdr.sh_link);
        if (target == nullptr) {
          _vexa_report_error("%pB: sh_link [%d] in section `%pA' is incorrect", h,
                             static_cast<int>(hdr.sh_link), s);
          ok = false;
        }
        sd->linked_to = target;
        if (target != nullptr) fd->link_order_seen = 1;
      }
    }
    if (hdr.sh_type == SHT_GROUP && sd->next_in_group == nullptr) {
      _vexa_report_error("%pB: SHT_GROUP section [index %d] has no SHF_GROUP sections", h,
                         sd->this_index);
      ok = false;
    }
  }
  if (fd->group_count != 0 && fd->group_count != ELF_GROUPS_NONE) {
    for (uint32_t g = 0; g < fd->group_count; g++) {
      elf_section_header *group_hdr = fd->group_headers ? fd->group_headers[g] : nullptr;
      if (group_hdr == nullptr || group_hdr->section == nullptr ||
          group_hdr->contents == nullptr) {
        _vexa_report_error("%pB: section group entry number %u is corrupt", h, g);
        ok = false;
        continue;
      }
      elf_group_word *words = group_words(group_hdr);
      uint64_t nwords = group_hdr->sh_size / 4;
      for (uint64_t w = 1; w < nwords; w++) {
        elf_section_header *m = words[w].member;
        if (m == nullptr) continue;
        if (m->section != nullptr) {
          secdata(m->section)->group_section = group_hdr->section;
        } else if (m->sh_type != SHT_REL && m->sh_type != SHT_RELA) {
          const char *mname = vexa_elf_string_or_empty(h, fd->header.e_shstrndx, m->sh_name);
          _vexa_report_error("%pB: unknown type [%#x] section `%s' in group [%pA]", h,
                             m->sh_type, mname ? mname : "", group_hdr->section);
          ok = false;
        }
      }
    }
  }
  return ok;
}

// ====================================================================
// Sections from one program header
// ====================================================================
namespace {

// A section made from a program header has no section header in the file;
// its header record says what the segment does (the part's type, place,
// address, size and access), so that a copy finds the section in its segment
// as it finds one a section header described.
void describe_segment_part(vexa_section *sec, const elf_segment_header *p, uint32_t type,
                           uint64_t offset, uint64_t address, uint64_t size) {
  elf_section_data *sd = secdata(sec);
  if (sd == nullptr) return;
  elf_section_header &hdr = sd->this_hdr;
  hdr.sh_type = type;
  hdr.sh_offset = offset;
  hdr.sh_addr = p->p_type == PT_LOAD ? address : 0;
  hdr.sh_size = size;
  hdr.sh_addralign = p->p_align;
  hdr.sh_flags = 0;
  if (p->p_type == PT_LOAD) {
    hdr.sh_flags |= SHF_ALLOC;
    if (p->p_flags & PF_W) hdr.sh_flags |= SHF_WRITE;
    if (p->p_flags & PF_X) hdr.sh_flags |= SHF_EXECINSTR;
  }
  if (sec->owner != nullptr && tdata(sec->owner) != nullptr) note_header_shape(tdata(sec->owner), hdr);
}

}  // namespace

bool vexa_elf_make_sections_from_segment(vexa *h, elf_segment_header *p, unsigned index,
                                         const char *prefix) {
  if (p->p_memsz == 0 && p->p_filesz == 0) return true;
  unsigned opb = vexa_section_octets_per_byte(h, nullptr);
  if (opb == 0) opb = 1;
  bool split = p->p_filesz != 0 && p->p_filesz < p->p_memsz;

  auto make_name = [&](const char *suffix) -> char * {
    char buffer[128];
    int n = std::snprintf(buffer, sizeof buffer, "%s%u%s", prefix, index, suffix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buffer) return nullptr;
    return pool_strdup(h, buffer, static_cast<size_t>(n));
  };

  if (p->p_filesz != 0) {
    char *name = make_name(split ? "a" : "");
    if (name == nullptr) return false;
    vexa_section *sec = vexa_add_new_section_flags(h, name, 0);
    if (sec == nullptr) return false;
    sec->address = p->p_vaddr / opb;
    sec->load_address = p->p_paddr / opb;
    if (!vexa_section_resize(sec, p->p_filesz)) return false;
    sec->file_position = static_cast<int64_t>(p->p_offset);
    vexa_section_flags flags = CONTENTS;
    sec->align_log2 = ceil_log2(p->p_align);
    if (p->p_type == PT_LOAD) {
      flags |= ALLOC | LOAD;
      if (p->p_flags & PF_X) flags |= CODE;
    }
    if (!(p->p_flags & PF_W)) flags |= READONLY;
    sec->flags = flags;
    describe_segment_part(sec, p, p->p_type == PT_NOTE ? SHT_NOTE : SHT_PROGBITS, p->p_offset,
                          p->p_vaddr, p->p_filesz);
  }
  if (p->p_memsz > p->p_filesz) {
    char *name = make_name(split ? "b" : "");
    if (name == nullptr) return false;
    vexa_section *sec = vexa_add_new_section_flags(h, name, 0);
    if (sec == nullptr) return false;
    sec->address = (p->p_vaddr + p->p_filesz) / opb;
    sec->load_address = (p->p_paddr + p->p_filesz) / opb;
    uint64_t size = p->p_memsz - p->p_filesz;
    sec->file_position = static_cast<int64_t>(p->p_offset + p->p_filesz);
    uint64_t low = sec->address & (~sec->address + 1);
    uint64_t align = (low != 0 && low < p->p_align) ? low : p->p_align;
    sec->align_log2 = ceil_log2(align);
    vexa_section_flags flags = 0;
    if (p->p_type == PT_LOAD) {
      flags |= ALLOC;
      if (p->p_flags & PF_X) flags |= CODE;
      if (tdata(h) != nullptr && tdata(h)->core != nullptr) size = 0;
    }
    if (!vexa_section_resize(sec, size)) return false;
    if (!(p->p_flags & PF_W)) flags |= READONLY;
    sec->flags = flags;
    describe_segment_part(sec, p, SHT_NOBITS, p->p_offset + p->p_filesz, p->p_vaddr + p->p_filesz,
                          sec->size);
  }
  return true;
}
