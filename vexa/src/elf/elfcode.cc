// ELF file recognition: the object and core probes of both classes, the
// string tables, the build id of a core's program image and ELF images read
// from memory. One template serves both classes; the ELF32 and ELF64
// instances differ only in record sizes and conversions.

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// Recognises ELF objects and cores and fills a handle with their decoded headers, segments and
// sections. A probe checks the identification bytes first, then has the target prepare the
// handle's private data, and from there on validates counts and offsets before it allocates for
// them. While an object's sections are being made, its header table points partly into a temporary
// block, which passing_headers replaces with lasting records before the probe succeeds. The image
// reader builds a new handle over a copy of loaded memory. The string functions at the end load a
// table on first use and keep it in its section header.
template <unsigned Bits>
struct elf_class;

// Binds the templates below to the 32-bit record sizes and converters. They reach these through
// the alias C, so both specialisations must offer the same member names.
template <>
struct elf_class<32> {
  static constexpr unsigned ehdr_size = ELF32_EHDR_SIZE;
  static constexpr unsigned shdr_size = ELF32_SHDR_SIZE;
  static constexpr unsigned phdr_size = ELF32_PHDR_SIZE;
  static constexpr unsigned char ident_class = ELFCLASS32;
  static void header_in(vexa *h, const unsigned char *e, elf_file_header *o) {
    vexa_elf32_header_in(h, e, o);
  }
  static void section_header_in(vexa *h, const unsigned char *e, elf_section_header *o) {
    vexa_elf32_section_header_in(h, e, o);
  }
  static void segment_header_in(vexa *h, const unsigned char *e, elf_segment_header *o) {
    vexa_elf32_segment_header_in(h, e, o);
  }
};

template <>
struct elf_class<64> {
  static constexpr unsigned ehdr_size = ELF64_EHDR_SIZE;
  static constexpr unsigned shdr_size = ELF64_SHDR_SIZE;
  static constexpr unsigned phdr_size = ELF64_PHDR_SIZE;
  static constexpr unsigned char ident_class = ELFCLASS64;
  static void header_in(vexa *h, const unsigned char *e, elf_file_header *o) {
    vexa_elf64_header_in(h, e, o);
  }
  static void section_header_in(vexa *h, const unsigned char *e, elf_section_header *o) {
    vexa_elf64_section_header_in(h, e, o);
  }
  static void segment_header_in(vexa *h, const unsigned char *e, elf_segment_header *o) {
    vexa_elf64_segment_header_in(h, e, o);
  }
};

// Largest section count the object probe accepts (the header table must stay
// below 2^31 bytes of internal records) and the largest program-header count.
constexpr uint64_t MAX_SECTION_COUNT = 53687091;
constexpr uint64_t MAX_SEGMENT_COUNT = 76695844;

// Failure exit for a file that is not of this format. Where a probe returns a bare nullptr
// instead, the error code already set is left as it is. Success is the non-null
// _vexa_probe_cleanup_none.
vexa_probe_cleanup reject() {
  vexa_set_error(VEXA_E_WRONG_FORMAT);
  return nullptr;
}

// Checks the four magic bytes and the class, so the 32-bit probe turns down a 64-bit file before
// decoding a header whose fields lie elsewhere.
bool ident_ok(const unsigned char *ident, unsigned char cls) {
  return ident[EI_MAG0] == ELFMAG0 && ident[EI_MAG1] == ELFMAG1 &&
         ident[EI_MAG2] == ELFMAG2 && ident[EI_MAG3] == ELFMAG3 && ident[EI_CLASS] == cls;
}

// An encoding byte other than the two defined orders fails for every target, rather than falling
// back to one of them.
bool byte_order_ok(unsigned char data, uint32_t endian) {
  if (data == ELFDATA2LSB) return endian == VEXA_ENDIAN_LITTLE;
  if (data == ELFDATA2MSB) return endian == VEXA_ENDIAN_BIG;
  return false;
}

// An alternative code of 0 means there is none; without that test a file with machine 0 would
// match. The main code has no such guard, so callers test for a main code of 0 themselves.
bool machine_ok(const elf_backend_data *bed, uint32_t machine) {
  return machine == bed->e_machine_value ||
         (bed->alt_machine_code_1 != 0 && machine == bed->alt_machine_code_1) ||
         (bed->alt_machine_code_2 != 0 && machine == bed->alt_machine_code_2);
}

// Reads `count` program headers at `offset` into a pool array. The last one
// is read first, so a count that the file cannot hold fails before anything
// large is allocated.
template <unsigned Bits>
elf_segment_header *read_segment_headers(vexa *h, uint64_t offset, uint64_t count) {
  using C = elf_class<Bits>;
  // count must be at least 1, as both callers make sure: the last record is found by stepping back
  // one record from the table's end, and an empty table would lead to bytes before offset.
  uint64_t table_size, last;
  if (!mul_ok(count, C::phdr_size, &table_size) || !add_ok(offset, table_size, &last)) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  unsigned char one[C::phdr_size];
  // With 3 records of 56 bytes at offset 64 the table is 168 bytes long, and its last record is
  // read from 64 + 168 - 56 = 176.
  if (!read_at(h, offset + table_size - C::phdr_size, one, C::phdr_size)) return nullptr;
  auto out = static_cast<elf_segment_header *>(
      vexa_pool_alloc(h, count * sizeof(elf_segment_header)));
  if (out == nullptr) return nullptr;
  // The raw bytes are needed just for the conversion and go back to the heap on return. The
  // converted array is pool memory and stays with the handle.
  std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[table_size]);
  if (!raw) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  if (!read_at(h, offset, raw.get(), table_size)) return nullptr;
  for (uint64_t i = 0; i < count; i++)
    C::segment_header_in(h, raw.get() + i * C::phdr_size, &out[i]);
  return out;
}

// The headers of the kinds that become sections of their own (code, data, notes, the
// array sections and groups) are held in a block of the reader's only while the sections
// are made: each such section's record keeps the very same header (this_hdr), and the
// table then points there. The second copy kept beside it was read by nothing the
// record's own could not answer, and cost 80 bytes for each input section of a big link.
// A group's own header then holds its member list, as the readers of a section's kept
// contents expect of a group.
bool becomes_own_section(uint32_t type) {
  switch (type) {
    case SHT_PROGBITS:
    case SHT_NOBITS:
    case SHT_NOTE:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_GROUP:
      return true;
    default:
      return false;
  }
}

// settle() drops the table's copy of a header when this finds it equal to the section's own. A
// field left out of the comparison could therefore be lost without notice.
bool same_header(const elf_section_header &a, const elf_section_header &b) {
  return a.sh_name == b.sh_name && a.sh_type == b.sh_type && a.sh_flags == b.sh_flags &&
         a.sh_addr == b.sh_addr && a.sh_offset == b.sh_offset && a.sh_size == b.sh_size &&
         a.sh_link == b.sh_link && a.sh_info == b.sh_info &&
         a.sh_addralign == b.sh_addralign && a.sh_entsize == b.sh_entsize &&
         a.section == b.section && a.contents == b.contents;
}

// Owns the temporary header block while sections are made. The probe fills the block, installs the
// table, sets count and clears settled; settle() then moves the table off the block. Copying is
// disabled because the block has one owner and the table points into it.
struct passing_headers {
  vexa *h;
  elf_file_data *fd;
  std::unique_ptr<elf_section_header[]> block;
  uint64_t count = 0;
  // Starts true so that a probe failing before the table is installed leaves the destructor
  // nothing to undo.
  bool settled = true;

  passing_headers(vexa *handle, elf_file_data *data) : h(handle), fd(data) {}
  passing_headers(const passing_headers &) = delete;
  passing_headers &operator=(const passing_headers &) = delete;
  // A probe that stops early fails, and its private data goes with it: the table is only
  // taken away, so that no entry of it is left pointing into the freed block.
  ~passing_headers() {
    if (settled) return;
    fd->section_headers = nullptr;
    fd->section_count = 0;
  }

  // Tells entries still in the block from those already in lasting memory. With count at 0 nothing
  // is inside, so count must be set before settle() runs.
  bool inside(const elf_section_header *hdr) const {
    return hdr >= block.get() && hdr < block.get() + count;
  }
  // The header of section INDEX is the one its own section's record keeps, unchanged.
  elf_section_header *own_copy(const elf_section_header *hdr, uint64_t index) const {
    vexa_section *s = hdr->section;
    // The section must belong to this handle and carry this very index; a header linked to some
    // other section's record does not qualify.
    if (s == nullptr || s->owner != h) return nullptr;
    elf_section_data *sd = secdata(s);
    if (sd == nullptr || sd->this_index < 0 || static_cast<uint64_t>(sd->this_index) != index)
      return nullptr;
    // The member list is read into the table's header after the group's section is made.
    if (hdr->sh_type == SHT_GROUP && sd->this_hdr.contents == nullptr) {
      // The comparison uses a local copy with the member list filled in, so asking the question
      // changes nothing. settle() stores the list in the section's record later.
      elf_section_header listed = sd->this_hdr;
      listed.contents = hdr->contents;
      return same_header(listed, *hdr) ? &sd->this_hdr : nullptr;
    }
    return same_header(sd->this_hdr, *hdr) ? &sd->this_hdr : nullptr;
  }

  // Points each table entry still in the block at its section's header, or at a kept copy
  // where no section's record holds the same, and the group member words after them.
  bool settle() {
    // Set first, so the destructor does not take the table away afterwards. The failure path below
    // detaches the table itself.
    settled = true;
    if (!block) return true;
    elf_section_header **table = fd->section_headers;
    // The first loop counts the headers that no section record can stand for, so that a single
    // allocation holds exactly those. The second loop must make the same choice for each entry, or
    // rest would run past its end.
    uint64_t left = 0;
    for (uint64_t i = 0; i < count; i++)
      if (inside(table[i]) && own_copy(table[i], i) == nullptr) ++left;
    elf_section_header *rest = nullptr;
    if (left != 0) {
      rest = static_cast<elf_section_header *>(vexa_pool_alloc(h, left * sizeof(elf_section_header)));
      // Entries still point into the block about to be freed, so the table is detached before the
      // block goes.
      if (rest == nullptr) {
        fd->section_headers = nullptr;
        fd->section_count = 0;
        block.reset();
        return false;
      }
    }
    for (uint64_t i = 0; i < count; i++) {
      if (!inside(table[i])) continue;
      if (elf_section_header *own = own_copy(table[i], i)) {
        // For a group this hands over the member list; for other types the two pointers were
        // already found equal.
        own->contents = table[i]->contents;
        table[i] = own;
      } else {
        *rest = *table[i];
        table[i] = rest++;
      }
    }
    // Group records hold pointers to headers too. A pointer's distance from the block start is its
    // section index, which selects the replacement in the finished table, so this must follow the
    // loop above.
    if (fd->group_headers != nullptr && fd->group_count != ELF_GROUPS_NONE) {
      for (uint32_t g = 0; g < fd->group_count; g++) {
        elf_section_header *group = fd->group_headers[g];
        if (group == nullptr) continue;
        if (group->contents != nullptr) {
          auto words = reinterpret_cast<elf_group_word *>(group->contents);
          // Word 0 holds the group's flags, not a member. A sh_size of 12 means three words, of
          // which 1 and 2 are translated.
          for (uint64_t w = 1; w < group->sh_size / 4; w++)
            if (inside(words[w].member)) words[w].member = table[words[w].member - block.get()];
        }
        if (inside(group)) fd->group_headers[g] = table[group - block.get()];
      }
    }
    // Freed last: the index arithmetic above needs the block's address, and group headers are
    // still read from it.
    block.reset();
    return true;
  }
};

template <unsigned Bits>
vexa_probe_cleanup probe_object(vexa *h) {
  using C = elf_class<Bits>;
  unsigned char ext[C::ehdr_size];

  // 1-3: identification.
  if (!seek_to(h, 0) || !read_exact(h, ext, C::ehdr_size)) {
    // A failed system call keeps its own error. Other failures, such as a file shorter than the
    // header, mean that this is not the format.
    if (vexa_last_error() == VEXA_E_SYSCALL) return nullptr;
    return reject();
  }
  if (!ident_ok(ext, C::ident_class) || ext[EI_VERSION] != EV_CURRENT) return reject();
  if (!byte_order_ok(ext[EI_DATA], h->target->header_endian)) return reject();

  // 4-5: private data and the header.
  if (!h->target->prepare_format[VEXA_FORMAT_OBJECT](h)) return nullptr;
  // The private data exists from prepare_format on, so tdata() must not be asked for the header
  // before that call.
  elf_file_data *fd = tdata(h);
  elf_file_header *eh = &fd->header;
  C::header_in(h, ext, eh);
  const elf_backend_data *bed = backend(h);

  // 6-8: what an object of this vector must look like.
  if (eh->e_type == ET_CORE) return reject();
  // A relocatable file is made of sections and is useless without their table, while executables
  // and shared libraries may lack one and be read through their segments.
  if (eh->e_shoff == 0 && eh->e_type == ET_REL) return reject();
  if (eh->e_shoff != 0 && eh->e_shnum != 0 && eh->e_shentsize != C::shdr_size) return reject();
  if (eh->e_shoff == 0 && eh->e_shnum != 0) return reject();
  if (bed->s->address_bits != Bits) return reject();
  // A main code of 0 marks a back end that accepts whatever machine the file names; others insist
  // on a match.
  if (bed->e_machine_value != 0 && !machine_ok(bed, eh->e_machine)) return reject();

  // 9: file flags.
  if (eh->e_type == ET_EXEC) h->file_flags |= EXEC_P;
  else if (eh->e_type == ET_DYN) h->file_flags |= DYNAMIC;
  // Provisional: the section loop below clears D_PAGED again when a loaded section's address and
  // file offset do not agree modulo the page size.
  if (eh->e_phnum != 0) h->file_flags |= D_PAGED;

  // 10: architecture.
  if (!_vexa_generic_set_arch_mach(h, bed->architecture, 0)) {
    // A failure to set the architecture matters to a back end with a machine code of its own; one
    // with code 0 carries on without it.
    if (bed->e_machine_value != 0) return nullptr;
  } else if (bed->e_machine_value != 0 && bed->os_abi != 0 &&
             bed->os_abi != eh->e_ident[EI_OSABI]) {
    return reject();
  }

  // 11: the first section header carries the extended counts.
  uint64_t count = 0;
  std::unique_ptr<unsigned char[]> raw;
  unsigned char first_ext[C::shdr_size];
  elf_section_header first{};
  if (eh->e_shoff != 0) {
    if (!read_at(h, eh->e_shoff, first_ext, C::shdr_size)) return nullptr;
    C::section_header_in(h, first_ext, &first);
    count = eh->e_shnum;
    // A count too large for the 16-bit e_shnum is stored as 0, with the real number in sh_size of
    // header 0. The string table index and program header count overflow into its sh_link and
    // sh_info in the same way.
    if (count == 0) {
      count = first.sh_size;
      if (count == 0 || count >= ELF_INDEX_LORESERVE) return reject();
    }
    if (eh->e_shstrndx == SHN_XINDEX) eh->e_shstrndx = first.sh_link;
    if (eh->e_phnum == PN_XNUM && first.sh_info != 0) eh->e_phnum = first.sh_info;
    if (count != 1) {
      if (count > MAX_SECTION_COUNT) return reject();
      // With e_shoff 1000, 5 headers and 64-byte records, the last header is at 1000 + 4 * 64 =
      // 1256. A sum that wraps round ends up at or below e_shoff and is refused.
      uint64_t last = eh->e_shoff + (count - 1) * C::shdr_size;
      if (last <= eh->e_shoff) return reject();
      unsigned char one[C::shdr_size];
      // Reading the last header first shows that the file reaches that far before the whole table
      // is allocated.
      if (!read_at(h, last, one, C::shdr_size)) return nullptr;
      // The table is there: read the rest of it in one go.
      uint64_t rest = (count - 1) * C::shdr_size;
      raw.reset(new (std::nothrow) unsigned char[rest]);
      if (!raw) {
        vexa_set_error(VEXA_E_NO_MEMORY);
        return nullptr;
      }
      if (!read_at(h, eh->e_shoff + C::shdr_size, raw.get(), rest)) return nullptr;
    }
  }
  // From here the header holds the resolved count, or 0 when there is no table, so later code need
  // not know about extended numbering.
  eh->e_shnum = static_cast<uint32_t>(count);
  fd->section_count = static_cast<uint32_t>(count);

  // 12: the section headers.
  passing_headers passing{h, fd};
  if (count != 0) {
    passing.block.reset(new (std::nothrow) elf_section_header[count]);
    auto table = static_cast<elf_section_header **>(
        vexa_pool_alloc(h, count * sizeof(elf_section_header *)));
    // The error is set here for the heap block alone; the pool allocation is tested on the next
    // line without setting one.
    if (!passing.block) vexa_set_error(VEXA_E_NO_MEMORY);
    if (!passing.block || table == nullptr) return nullptr;
    elf_section_header *all = passing.block.get();
    all[0] = first;
    // Starts at 1 for header 0, which is kept in the pool whatever its type, as the filling loop
    // below does too.
    uint64_t others = 1;
    for (uint64_t i = 1; i < count; i++) {
      elf_section_header *hdr = &all[i];
      C::section_header_in(h, raw.get() + (i - 1) * C::shdr_size, hdr);
      if (hdr->sh_link >= count) return reject();
      // sh_info is a section index just for these kinds. Elsewhere it can be another number, such
      // as a symbol table's first non-local symbol, and may well exceed the section count.
      if (hdr->sh_info >= count &&
          ((hdr->sh_flags & SHF_INFO_LINK) != 0 || hdr->sh_type == SHT_REL ||
           hdr->sh_type == SHT_RELA))
        return reject();
      // Mapping a file page by page needs address and offset to be congruent. With 4096-byte
      // pages, address 0x401010 fits offset 0x1010, but offset 0x1020 leaves a remainder and
      // clears the flag.
      if (hdr->sh_size != 0 && (hdr->sh_flags & SHF_ALLOC) != 0 &&
          hdr->sh_type != SHT_NOBITS && bed->min_page_size != 0 &&
          ((hdr->sh_addr - hdr->sh_offset) % bed->min_page_size) != 0)
        h->file_flags &= ~D_PAGED;
      if (!becomes_own_section(hdr->sh_type)) ++others;
    }
    auto kept = static_cast<elf_section_header *>(
        vexa_pool_alloc(h, others * sizeof(elf_section_header)));
    if (kept == nullptr) return nullptr;
    for (uint64_t i = 0; i < count; i++) {
      if (i != 0 && becomes_own_section(all[i].sh_type)) {
        // A temporary pointer into the block, good until settle() replaces it. Other headers go
        // straight to their lasting pool copy.
        table[i] = &all[i];
      } else {
        *kept = all[i];
        table[i] = kept++;
      }
    }
    fd->section_headers = table;
    passing.count = count;
    // From this point an early return leaves table entries pointing into the block, so the
    // destructor has to detach the table.
    passing.settled = false;
    // A bad name table does not reject the file, but an index of 0 makes step 14 skip the building
    // of sections.
    if (eh->e_shstrndx >= count || table[eh->e_shstrndx]->sh_type != SHT_STRTAB) {
      eh->e_shstrndx = 0;
      _vexa_report_error("warning: %pB has a corrupt string table index - ignoring", h);
    }
  } else if (eh->e_shstrndx != 0) {
    return reject();
  }
  // The headers are decoded, so the raw table is released before the sections take their memory.
  raw.reset();

  // 13: program headers.
  if (eh->e_phnum != 0) {
    uint64_t file_size = vexa_readable_size(h);
    // Dividing the file size avoids a product that could overflow: 5600 bytes hold at most 100
    // records of 56. A file size of 0 is treated as no information.
    if (file_size != 0 && file_size / C::phdr_size < eh->e_phnum) return reject();
    if (eh->e_phnum > MAX_SEGMENT_COUNT) return reject();
    fd->segment_headers = read_segment_headers<Bits>(h, eh->e_phoff, eh->e_phnum);
    if (fd->segment_headers == nullptr) return nullptr;
  }

  // 14: sections.
  if (eh->e_shstrndx != 0 && eh->e_shoff != 0) {
    // The name index is sized at once for the headers that are not relocation tables
    // (those are attached to their sections and named by no entry of their own; the
    // headers lie in the file, checked above), instead of growing step by step through
    // each section added.
    uint64_t named = 0;
    for (uint64_t i = 1; i < count; i++) {
      const uint32_t type = fd->section_headers[i]->sh_type;
      if (type != SHT_REL && type != SHT_RELA) ++named;
    }
    // The cap bounds the up-front request at 1048576 names, however many headers the file has.
    vexa_hash_table_reserve(&h->section_index, std::min<uint64_t>(named, uint64_t{1} << 20));
    for (uint64_t i = 1; i < count; i++)
      if (!vexa_elf_build_section_from_header(h, static_cast<unsigned>(i))) return nullptr;
    if (!_vexa_elf_resolve_section_links(h)) return reject();
  }
  // Must come after the sections and group lists are made, since it matches the table against
  // their records, and before the back end's hook, which then sees a table in lasting memory.
  if (!passing.settle()) return nullptr;

  // 15-16.
  if (bed->object_recognised != nullptr && !bed->object_recognised(h)) return reject();
  h->entry_address = eh->e_entry;

  // 17: relocations of debugging sections are debugging too.
  for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
    elf_section_header *hdr = &secdata(s)->this_hdr;
    if ((hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA) && hdr->sh_info != 0) {
      vexa_section *target = vexa_elf_section_by_index(h, hdr->sh_info);
      if (target != nullptr && (target->flags & DEBUGGING) != 0) s->flags |= DEBUGGING;
    }
  }
  return _vexa_probe_cleanup_none;
}

// Whether any other ELF vector of the same class has a back end for this
// machine (the generic core probe leaves such cores to that back end).
struct machine_query {
  unsigned bits;
  uint32_t machine;
};

// Callback for vexa_for_each_target. The flavour is tested before the back end is used as an ELF
// one, and targets without a back end are passed over.
int claims_machine(const vexa_target *t, void *data) {
  auto q = static_cast<machine_query *>(data);
  if (t->file_flavour != VEXA_FLAVOUR_ELF || t->back_end == nullptr) return 0;
  const elf_backend_data *bed = t->back_end;
  if (bed->s->address_bits != q->bits) return 0;
  return machine_ok(bed, q->machine) ? 1 : 0;
}

template <unsigned Bits>
vexa_probe_cleanup probe_core(vexa *h) {
  using C = elf_class<Bits>;
  unsigned char ext[C::ehdr_size];

  if (!seek_to(h, 0) || !read_exact(h, ext, C::ehdr_size)) {
    if (vexa_last_error() == VEXA_E_SYSCALL) return nullptr;
    return reject();
  }
  if (!ident_ok(ext, C::ident_class)) return reject();
  if (!byte_order_ok(ext[EI_DATA], h->target->data_endian)) return reject();

  if (!h->target->prepare_format[VEXA_FORMAT_CORE](h)) return nullptr;
  elf_file_data *fd = tdata(h);
  elf_file_header *eh = &fd->header;
  C::header_in(h, ext, eh);
  const elf_backend_data *bed = backend(h);

  // A back end with a machine code of its own refuses foreign machines outright. One with code 0
  // takes the core unless another target claims the machine, which leaves the file to that
  // target's probe.
  if (!machine_ok(bed, eh->e_machine)) {
    if (bed->e_machine_value != 0) return reject();
    machine_query q{Bits, eh->e_machine};
    if (vexa_for_each_target(claims_machine, &q) != nullptr) return reject();
  }
  // A core is described by its segments, so unlike an object it must have a program header table
  // with records of the right size.
  if (eh->e_phoff == 0 || eh->e_type != ET_CORE || eh->e_phentsize != C::phdr_size)
    return reject();

  if (eh->e_shoff != 0 && eh->e_phnum == PN_XNUM) {
    unsigned char one[C::shdr_size];
    elf_section_header first{};
    if (!read_at(h, eh->e_shoff, one, C::shdr_size)) return nullptr;
    C::section_header_in(h, one, &first);
    if (first.sh_info != 0) eh->e_phnum = first.sh_info;
  }
  if (eh->e_phnum > 1) {
    if (eh->e_phnum > MAX_SEGMENT_COUNT) return reject();
    // Refuses a table whose last record's offset wraps past 64 bits. A single record needs no such
    // sum.
    uint64_t last = eh->e_phoff + uint64_t{eh->e_phnum - 1} * C::phdr_size;
    if (last <= eh->e_phoff) return reject();
  }
  if (eh->e_phnum != 0) {
    fd->segment_headers = read_segment_headers<Bits>(h, eh->e_phoff, eh->e_phnum);
    if (fd->segment_headers == nullptr) return nullptr;
  }

  if (!_vexa_generic_set_arch_mach(h, bed->architecture, 0) && bed->e_machine_value != 0)
    return nullptr;
  if (bed->object_recognised != nullptr && !bed->object_recognised(h)) return reject();

  // Sections are made in segment order, with the segment's number passed along, after the back end
  // has accepted the file.
  for (uint32_t i = 0; i < eh->e_phnum; i++)
    if (!vexa_elf_sections_for_segment(h, &fd->segment_headers[i], i)) return nullptr;

  // A core whose segments reach past its end is still read, with a warning.
  uint64_t want = 0;
  for (uint32_t i = 0; i < eh->e_phnum; i++) {
    const elf_segment_header &p = fd->segment_headers[i];
    uint64_t end;
    // Finds the furthest file byte a segment needs. Empty segments and those whose end overflows
    // do not count, so a core of nothing else gives no warning.
    if (p.p_filesz != 0 && add_ok(p.p_offset, p.p_filesz, &end) && end > want) want = end;
  }
  struct stat st;
  if (want != 0 && vexa_stat(h, &st) == 0 && static_cast<uint64_t>(st.st_size) < want)
    _vexa_report_error("warning: %pB is truncated: expected core file size >= %llu, found: %llu",
                       h, static_cast<unsigned long long>(want),
                       static_cast<unsigned long long>(st.st_size));

  h->entry_address = eh->e_entry;
  return _vexa_probe_cleanup_none;
}

template <unsigned Bits>
bool core_build_id(vexa *h, uint64_t offset) {
  using C = elf_class<Bits>;
  unsigned char ext[C::ehdr_size];
  // offset is where the program's image starts within the core. The image's own file offsets are
  // relative to that start, so it is added to each of them below.
  if (!seek_to(h, offset)) return false;
  if (!read_exact(h, ext, C::ehdr_size)) {
    if (vexa_last_error() != VEXA_E_SYSCALL) vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  if (!ident_ok(ext, C::ident_class) || ext[EI_VERSION] != EV_CURRENT ||
      !byte_order_ok(ext[EI_DATA], h->target->header_endian)) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return false;
  }
  elf_file_header eh{};
  C::header_in(h, ext, &eh);
  if (eh.e_phentsize != C::phdr_size || eh.e_phnum == 0) return false;
  for (uint32_t i = 0; i < eh.e_phnum; i++) {
    // Headers are fetched one at a time into a local record, so a count taken from the image leads
    // to no allocation.
    unsigned char one[C::phdr_size];
    uint64_t at;
    if (!add_ok(offset, eh.e_phoff, &at) || !add_ok(at, uint64_t{i} * C::phdr_size, &at) ||
        !read_at(h, at, one, C::phdr_size))
      return false;
    elf_segment_header p{};
    C::segment_header_in(h, one, &p);
    if (p.p_type != PT_NOTE || p.p_filesz == 0) continue;
    uint64_t note_at;
    // An overflowing note address skips this segment alone; a later one may still hold the id.
    if (!add_ok(offset, p.p_offset, &note_at)) continue;
    vexa_elf_read_note_block(h, note_at, p.p_filesz, p.p_align);
    // Success is judged by the record on the handle, and the search stops at the first note
    // segment that leaves one there.
    if (h->build_id_record != nullptr) return true;
  }
  return false;
}

// The in-memory reader of a template's format: builds a handle over the
// loaded image of an ELF file found at `address` in some memory.
template <unsigned Bits>
vexa *image_from_memory(vexa *templ, uint64_t address, uint64_t size, uint64_t *load_base,
                        int (*read)(uint64_t, unsigned char *, uint64_t)) {
  using C = elf_class<Bits>;
  unsigned char ext[C::ehdr_size];
  // The callback returns 0 or an errno value, which is passed on through errno together with
  // VEXA_E_SYSCALL.
  int err = read(address, ext, C::ehdr_size);
  if (err != 0) {
    errno = err;
    vexa_set_error(VEXA_E_SYSCALL);
    return nullptr;
  }
  if (!ident_ok(ext, C::ident_class) || ext[EI_VERSION] != EV_CURRENT ||
      !byte_order_ok(ext[EI_DATA], templ->target->header_endian)) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  elf_file_header eh{};
  C::header_in(templ, ext, &eh);
  if (eh.e_phentsize != C::phdr_size || eh.e_phnum == 0) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  uint64_t table = uint64_t{eh.e_phnum} * C::phdr_size;
  std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[table]);
  std::unique_ptr<elf_segment_header[]> ph(new (std::nothrow) elf_segment_header[eh.e_phnum]);
  if (!raw || !ph) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  err = read(address + eh.e_phoff, raw.get(), table);
  if (err != 0) {
    errno = err;
    vexa_set_error(VEXA_E_SYSCALL);
    return nullptr;
  }
  // furthest is the loadable segment whose file bytes end highest, and base the first one that
  // covers file offset 0 once rounded down to its alignment. Both are needed: one gives the
  // image's length, the other its load address.
  int furthest = -1, base = -1;
  uint64_t image_end = 0, loadbase = 0;
  for (uint32_t i = 0; i < eh.e_phnum; i++) {
    C::segment_header_in(templ, raw.get() + uint64_t{i} * C::phdr_size, &ph[i]);
    const elf_segment_header &p = ph[i];
    if (p.p_type != PT_LOAD) continue;
    uint64_t end = p.p_offset + p.p_filesz;
    if (furthest < 0 || end > image_end) {
      image_end = end;
      furthest = static_cast<int>(i);
    }
    // An alignment of 0 or 1 gives a mask of all ones, so such a segment must start exactly at
    // offset 0 to be the base.
    uint64_t mask = p.p_align > 1 ? ~(p.p_align - 1) : ~uint64_t{0};
    if (base < 0 && (p.p_offset & mask) == 0) {
      base = static_cast<int>(i);
      // With address 0x7000000 and a base segment at 0x400040 aligned to 0x1000, loadbase is
      // 0x7000000 - 0x400000 = 0x6c00000.
      loadbase = address - (p.p_vaddr & mask);
    }
  }
  if (furthest < 0 || base < 0) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  uint64_t shdr_end = 0;
  // Where the last segment's memory size exceeds its file size, zero-filled memory follows the
  // file bytes, so no section headers can be expected there and shdr_end stays 0.
  if (eh.e_shoff != 0 && eh.e_shnum != 0 && eh.e_shentsize != 0 &&
      ph[furthest].p_filesz == ph[furthest].p_memsz) {
    shdr_end = eh.e_shoff + uint64_t{eh.e_shnum} * eh.e_shentsize;
    uint64_t page = backend(templ)->min_page_size;
    if (size >= shdr_end) {
      image_end = size;
    } else if (page > 1 && shdr_end > image_end) {
      uint64_t seg_end = ph[furthest].p_offset + ph[furthest].p_filesz;
      uint64_t page_end = (seg_end + page - 1) & ~(page - 1);
      if (shdr_end <= page_end) image_end = shdr_end;
    }
  }
  // An image larger than the caller says it can be is not believed.
  if (size != 0 && image_end > size && image_end > shdr_end) {
    vexa_set_error(VEXA_E_WRONG_FORMAT);
    return nullptr;
  }
  // Zeroed, so gaps between segments read as zeros. At least one byte is requested, because calloc
  // may return null for none.
  auto image = static_cast<uint8_t *>(std::calloc(1, image_end ? image_end : 1));
  if (image == nullptr) {
    vexa_set_error(VEXA_E_NO_MEMORY);
    return nullptr;
  }
  for (uint32_t i = 0; i < eh.e_phnum; i++) {
    const elf_segment_header &p = ph[i];
    if (p.p_type != PT_LOAD) continue;
    // The base segment is widened down to offset 0 to take in the file header, and the furthest
    // one up to image_end to take in any section headers found above.
    uint64_t start = static_cast<int>(i) == base ? 0 : p.p_offset;
    uint64_t end = static_cast<int>(i) == furthest ? image_end : p.p_offset + p.p_filesz;
    if (end > image_end) end = image_end;
    if (start >= end) continue;
    // Steps back by the widening. In the example above, with p_offset 0x40 and start 0, this gives
    // 0x6c00000 + 0x400040 - 0x40 = 0x7000000, the address of the file header. Unwidened segments
    // have start equal to p_offset.
    uint64_t from = loadbase + p.p_vaddr - (p.p_offset - start);
    err = read(from, image + start, end - start);
    if (err != 0) {
      std::free(image);
      errno = err;
      vexa_set_error(VEXA_E_SYSCALL);
      return nullptr;
    }
  }
  // Zeroes the header's section table offset, section count and name table index. All three must
  // go: the object probe refuses a count or a name index without a table. An image too short for a
  // header is left alone.
  if (image_end < shdr_end || shdr_end == 0) {
    // No usable section headers in the image: clear them in the copy.
    unsigned char *e = image;
    if (image_end >= C::ehdr_size) {
      if constexpr (Bits == 64) {
        hput64(templ, 0, e + 40);
        hput16(templ, 0, e + 60);
        hput16(templ, 0, e + 62);
      } else {
        hput32(templ, 0, e + 32);
        hput16(templ, 0, e + 48);
        hput16(templ, 0, e + 50);
      }
    }
  }
  auto buffer = static_cast<vexa_memory_buffer *>(std::calloc(1, sizeof(vexa_memory_buffer)));
  vexa *nh = buffer ? _vexa_new_handle() : nullptr;
  // Neither block belongs to a handle yet, so both are freed here. Once stream is set, failure
  // goes through vexa_close_without_writing instead.
  if (nh == nullptr) {
    std::free(buffer);
    std::free(image);
    return nullptr;
  }
  buffer->size = image_end;
  buffer->data = image;
  nh->target = templ->target;
  nh->stream = buffer;
  nh->io = &_vexa_memory_iovec;
  nh->file_flags |= FILE_IN_MEMORY;
  nh->direction = VEXA_DIR_READ;
  nh->mod_time = static_cast<int32_t>(std::time(nullptr));
  nh->mod_time_known = 1;
  if (vexa_assign_filename(nh, "<in-memory>") == nullptr) {
    vexa_close_without_writing(nh);
    return nullptr;
  }
  // Written on success alone, and the caller may pass null when it has no use for it.
  if (load_base != nullptr) *load_base = loadbase;
  return nh;
}

}  // namespace

vexa_probe_cleanup vexa_elf32_probe_object(vexa *h) { return probe_object<32>(h); }
vexa_probe_cleanup vexa_elf64_probe_object(vexa *h) { return probe_object<64>(h); }
vexa_probe_cleanup vexa_elf32_probe_core(vexa *h) { return probe_core<32>(h); }
vexa_probe_cleanup vexa_elf64_probe_core(vexa *h) { return probe_core<64>(h); }
bool vexa_elf32_core_build_id(vexa *h, uint64_t offset) { return core_build_id<32>(h, offset); }
bool vexa_elf64_core_build_id(vexa *h, uint64_t offset) { return core_build_id<64>(h, offset); }

vexa *vexa_elf32_image_from_memory(vexa *templ, uint64_t address, uint64_t size,
                                   uint64_t *load_base,
                                   int (*read)(uint64_t, unsigned char *, uint64_t)) {
  return image_from_memory<32>(templ, address, size, load_base, read);
}
vexa *vexa_elf64_image_from_memory(vexa *templ, uint64_t address, uint64_t size,
                                   uint64_t *load_base,
                                   int (*read)(uint64_t, unsigned char *, uint64_t)) {
  return image_from_memory<64>(templ, address, size, load_base, read);
}

// ------------------------------------------------------------------ string tables
char *vexa_elf_load_strtab_section(vexa *h, unsigned index) {
  elf_file_data *fd = tdata(h);
  if (fd == nullptr || fd->section_headers == nullptr || index >= fd->section_count)
    return nullptr;
  elf_section_header *hdr = fd->section_headers[index];
  // A table already in memory is returned as it is, so repeated calls read the file once.
  if (hdr->contents != nullptr) return reinterpret_cast<char *>(hdr->contents);
  uint64_t size = hdr->sh_size;
  // The all-ones size is refused because size + 1 below would wrap to 0.
  if (size == 0 || size == ~uint64_t{0}) return nullptr;
  if (!seek_to(h, hdr->sh_offset)) return nullptr;
  uint64_t file_size = vexa_readable_size(h);
  char *block = nullptr;
  if (file_size != 0 && file_size < size) {
    vexa_set_error(VEXA_E_TRUNCATED);
  } else if ((block = static_cast<char *>(vexa_pool_alloc(h, size + 1))) != nullptr) {
    if (read_exact(h, block, size)) {
      // The extra byte ends the last string even where the table in the file lacks a final NUL.
      block[size] = '\0';
      hdr->contents = reinterpret_cast<unsigned char *>(block);
      return block;
    }
    vexa_pool_release(h, block);
  }
  // Later calls fail at once instead of retrying a table that cannot be read.
  hdr->sh_size = 0;
  hdr->contents = nullptr;
  return nullptr;
}

// Returns a pointer into the table's kept contents, not a copy, loading the table on first use.
// Null means a bad index, an unusable table or an offset past its end.
const char *vexa_elf_string_at(vexa *h, unsigned index, unsigned offset) {
  elf_file_data *fd = tdata(h);
  if (fd == nullptr || fd->section_headers == nullptr || index >= fd->section_count)
    return nullptr;
  elf_section_header *hdr = fd->section_headers[index];
  if (hdr->contents == nullptr) {
    // Standard section types other than string tables are refused, while types from SHT_LOOS up
    // are let through, as systems and processors define their own there.
    if (hdr->sh_type != SHT_STRTAB && hdr->sh_type < SHT_LOOS) {
      _vexa_report_error("%pB: attempt to load strings from a non-string section (number %d)",
                         h, static_cast<int>(index));
      return nullptr;
    }
    // For contents already in memory, the branch after this one wants a NUL as the last byte, so
    // that a string starting inside the table also ends inside it.
    if (vexa_elf_load_strtab_section(h, index) == nullptr) return nullptr;
  } else if (hdr->sh_size == 0 || hdr->contents[hdr->sh_size - 1] != '\0') {
    return nullptr;
  }
  if (offset >= hdr->sh_size) {
    const char *table_name = "";
    unsigned shstrndx = fd->header.e_shstrndx;
    // The offset being looked up is this table's own name, so the name cannot be read from it and
    // is given directly.
    if (index == shstrndx && offset == hdr->sh_name)
      table_name = ".shstrtab";
    else if (shstrndx != 0 && shstrndx < fd->section_count) {
      // The name is taken straight from the section-name table's memory, with its own bounds test,
      // so composing this message cannot set off another string error.
      elf_section_header *names = fd->section_headers[shstrndx];
      if (names->contents != nullptr && hdr->sh_name < names->sh_size)
        table_name = reinterpret_cast<const char *>(names->contents) + hdr->sh_name;
    }
    _vexa_report_error("%pB: invalid string offset %u >= %llu for section `%s'", h, offset,
                       static_cast<unsigned long long>(hdr->sh_size), table_name);
    return nullptr;
  }
  return reinterpret_cast<const char *>(hdr->contents) + offset;
}

const char *vexa_elf_string_or_empty(vexa *h, unsigned index, unsigned offset) {
  // Offset 0 is the empty string by ELF convention, so it succeeds without looking at the table,
  // even when index names none.
  if (offset == 0) return "";
  return vexa_elf_string_at(h, index, offset);
}

// Returns null for a type it does not know, so callers need a text of their own for such segments.
const char *vexa_elf_segment_type_name(uint32_t p_type) {
  switch (p_type) {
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
    default: return nullptr;
  }
}
