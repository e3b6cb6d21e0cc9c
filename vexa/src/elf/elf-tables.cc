// The ELF record conversions of both classes, the two elf_size_info records,
// the generic back-end tables and the constructors of the ELF private data.

#include <cstring>

#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/elf/elf-out.h>
#include <vexa/link/eh-frame.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {

// Moves ELF records between their file bytes and one set of wide internal structures, so that
// later code need not depend on class or byte order. The converters read and write fixed offsets
// in the handle's byte order, and two elf_size_info records gather them by class; a back-end table
// points at one of these through its s field. The rest allocates zeroed private data from a
// handle's pool: file data before core data, section data before or after file data. Address
// fields widen according to a back-end feature bit, so reading them needs a handle that has a back
// end.
bool sign_extends(const vexa *h) {
  return (backend(h)->feature_bits & ELF_FEATURE_SIGN_EXTEND_VMA) != 0;
}

// An address field of a 32-bit record: zero- or sign-extended by the back end.
uint64_t addr32(const vexa *h, const unsigned char *p) {
  // With the feature bit set, 0x80001000 becomes 0xffffffff80001000; without it the upper half
  // stays zero. File offsets and sizes go through plain hget32, because a sign-extended offset
  // would point far beyond the file.
  return sign_extends(h) ? static_cast<uint64_t>(hget_s32(h, p)) : hget32(h, p);
}
// The field already fills 64 bits, so both branches give the same bit pattern.
uint64_t addr64(const vexa *h, const unsigned char *p) {
  return sign_extends(h) ? static_cast<uint64_t>(hget_s64(h, p)) : hget64(h, p);
}

// Only reports: the header is kept as read, so a size larger than the file remains in sh_size
// after the warning. The caller must have filled sh_type and sh_size first.
void warn_large_section(vexa *h, const elf_section_header *hdr) {
  // A NOBITS section takes no room in the file, so its size may rightly exceed the file's.
  if (hdr->sh_type == SHT_NOBITS) return;
  uint64_t file_size = vexa_readable_size(h);
  // A readable size of 0 gives nothing to compare with and skips the test. Otherwise a section of
  // 0x200 bytes in a file of 0x100 is reported.
  if (file_size != 0 && file_size < hdr->sh_size)
    _vexa_report_error(
        "warning: %pB has a corrupt section with a size (%llx) larger than the file size",
        h, static_cast<unsigned long long>(hdr->sh_size));
}

// Internal form of a 16-bit section index read from a symbol.
uint32_t internal_shndx(uint64_t v) {
  // Reserved indexes move to the top of the 32-bit range, which keeps them apart from real section
  // numbers of 0xff00 and up. SHN_ABS, 0xfff1 in the file, becomes 0xfffffff1, while index 5 stays
  // 5.
  return v >= SHN_LORESERVE ? static_cast<uint32_t>(v + 0xffff0000u) : static_cast<uint32_t>(v);
}

// File form of an internal section index; the extension word gets real
// indexes that do not fit 16 bits.
void external_shndx(const vexa *h, uint32_t shndx, unsigned char *field, void *ext,
                    const char *who) {
  uint32_t v = shndx;
  // Real section 0xff05 would read back as a reserved index from a 16-bit field, so the field gets
  // SHN_XINDEX and the extension word gets 0xff05.
  if (shndx >= SHN_LORESERVE && shndx < ELF_INDEX_LORESERVE) {
    // Without an extension word the index cannot be expressed, and the symbol would end up bound
    // to the wrong section.
    if (ext == nullptr) _vexa_fatal_abort(__FILE__, __LINE__, who);
    hput32(h, shndx, ext);
    v = SHN_XINDEX;
  }
  // The mask undoes internal_shndx: 0xfffffff1 is written as 0xfff1. For an index that fits, the
  // extension word is not touched and keeps whatever the caller had in it.
  hput16(h, v & 0xffff, field);
}

}  // namespace

// ------------------------------------------------------------------ headers
void vexa_elf32_header_in(vexa *h, const unsigned char *e, elf_file_header *o) {
  // The identification bytes have no byte order and are copied as they stand; they fill the first
  // 16 bytes, so e_type starts at offset 16.
  std::memcpy(o->e_ident, e, EI_NIDENT);
  o->e_type = static_cast<uint16_t>(hget16(h, e + 16));
  o->e_machine = static_cast<uint16_t>(hget16(h, e + 18));
  o->e_version = static_cast<uint32_t>(hget32(h, e + 20));
  // The entry point is an address and follows the sign-extension rule; the two table offsets after
  // it are always zero-extended.
  o->e_entry = addr32(h, e + 24);
  o->e_phoff = hget32(h, e + 28);
  o->e_shoff = hget32(h, e + 32);
  o->e_flags = static_cast<uint32_t>(hget32(h, e + 36));
  o->e_ehsize = static_cast<uint32_t>(hget16(h, e + 40));
  o->e_phentsize = static_cast<uint32_t>(hget16(h, e + 42));
  // The counts and the string table index are widened but not interpreted. ELF escape values, such
  // as e_shnum 0 or e_shstrndx 0xffff, come through just as stored.
  o->e_phnum = static_cast<uint32_t>(hget16(h, e + 44));
  o->e_shentsize = static_cast<uint32_t>(hget16(h, e + 46));
  o->e_shnum = static_cast<uint32_t>(hget16(h, e + 48));
  o->e_shstrndx = static_cast<uint32_t>(hget16(h, e + 50));
}

void vexa_elf64_header_in(vexa *h, const unsigned char *e, elf_file_header *o) {
  std::memcpy(o->e_ident, e, EI_NIDENT);
  o->e_type = static_cast<uint16_t>(hget16(h, e + 16));
  o->e_machine = static_cast<uint16_t>(hget16(h, e + 18));
  o->e_version = static_cast<uint32_t>(hget32(h, e + 20));
  o->e_entry = addr64(h, e + 24);
  // Entry point and table offsets take 8 bytes each in this class, so e_flags lands at 48 instead
  // of 36 and the record is 64 bytes long instead of 52.
  o->e_phoff = hget64(h, e + 32);
  o->e_shoff = hget64(h, e + 40);
  o->e_flags = static_cast<uint32_t>(hget32(h, e + 48));
  o->e_ehsize = static_cast<uint32_t>(hget16(h, e + 52));
  o->e_phentsize = static_cast<uint32_t>(hget16(h, e + 54));
  o->e_phnum = static_cast<uint32_t>(hget16(h, e + 56));
  o->e_shentsize = static_cast<uint32_t>(hget16(h, e + 58));
  o->e_shnum = static_cast<uint32_t>(hget16(h, e + 60));
  o->e_shstrndx = static_cast<uint32_t>(hget16(h, e + 62));
}

void vexa_elf32_section_header_in(vexa *h, const unsigned char *e, elf_section_header *o) {
  o->sh_name = static_cast<uint32_t>(hget32(h, e + 0));
  o->sh_type = static_cast<uint32_t>(hget32(h, e + 4));
  o->sh_flags = hget32(h, e + 8);
  o->sh_addr = addr32(h, e + 12);
  o->sh_offset = hget32(h, e + 16);
  o->sh_size = hget32(h, e + 20);
  o->sh_link = static_cast<uint32_t>(hget32(h, e + 24));
  o->sh_info = static_cast<uint32_t>(hget32(h, e + 28));
  o->sh_addralign = hget32(h, e + 32);
  o->sh_entsize = hget32(h, e + 36);
  // These two pointers have no counterpart in the file. They are cleared because the caller's
  // record may hold old values.
  o->section = nullptr;
  o->contents = nullptr;
  // Has to come last, since it reads sh_type and sh_size from the filled record.
  warn_large_section(h, o);
}

// The fields keep the order of the 32-bit record, but flags, address, offset, size, alignment and
// entry size grow to 8 bytes, which moves sh_link from 24 to 40.
void vexa_elf64_section_header_in(vexa *h, const unsigned char *e, elf_section_header *o) {
  o->sh_name = static_cast<uint32_t>(hget32(h, e + 0));
  o->sh_type = static_cast<uint32_t>(hget32(h, e + 4));
  o->sh_flags = hget64(h, e + 8);
  o->sh_addr = addr64(h, e + 16);
  o->sh_offset = hget64(h, e + 24);
  o->sh_size = hget64(h, e + 32);
  o->sh_link = static_cast<uint32_t>(hget32(h, e + 40));
  o->sh_info = static_cast<uint32_t>(hget32(h, e + 44));
  o->sh_addralign = hget64(h, e + 48);
  o->sh_entsize = hget64(h, e + 56);
  o->section = nullptr;
  o->contents = nullptr;
  warn_large_section(h, o);
}

void vexa_elf32_segment_header_in(vexa *h, const unsigned char *e, elf_segment_header *o) {
  o->p_type = static_cast<uint32_t>(hget32(h, e + 0));
  o->p_offset = hget32(h, e + 4);
  // Both segment addresses widen by the same rule as sh_addr, so segment and section addresses can
  // be compared directly.
  o->p_vaddr = addr32(h, e + 8);
  o->p_paddr = addr32(h, e + 12);
  o->p_filesz = hget32(h, e + 16);
  o->p_memsz = hget32(h, e + 20);
  o->p_flags = static_cast<uint32_t>(hget32(h, e + 24));
  o->p_align = hget32(h, e + 28);
}

void vexa_elf64_segment_header_in(vexa *h, const unsigned char *e, elf_segment_header *o) {
  o->p_type = static_cast<uint32_t>(hget32(h, e + 0));
  // In this class p_flags follows p_type, which keeps the 8-byte fields after it aligned; the
  // 32-bit record has it at offset 24.
  o->p_flags = static_cast<uint32_t>(hget32(h, e + 4));
  o->p_offset = hget64(h, e + 8);
  o->p_vaddr = addr64(h, e + 16);
  o->p_paddr = addr64(h, e + 24);
  o->p_filesz = hget64(h, e + 32);
  o->p_memsz = hget64(h, e + 40);
  o->p_align = hget64(h, e + 48);
}

// ------------------------------------------------------------------ symbols
bool vexa_elf32_symbol_in(vexa *h, const void *ext, const void *shndx_ext,
                          elf_sym_entry *o) {
  auto e = static_cast<const unsigned char *>(ext);
  o->st_name = static_cast<uint32_t>(hget32(h, e + 0));
  o->st_value = addr32(h, e + 4);
  o->st_size = hget32(h, e + 8);
  o->st_info = e[12];
  o->st_other = e[13];
  // Not part of the file record; cleared so that the entry does not depend on what the caller's
  // memory held.
  o->st_target_internal = 0;
  uint64_t shndx = hget16(h, e + 14);
  // This test must precede internal_shndx: 0xffff lies in the reserved range as well and would
  // become 0xffffffff instead of the real index.
  if (shndx == SHN_XINDEX) {
    // The symbol needs an extension word that the caller did not supply. st_shndx is left unset,
    // so the entry must not be used after false.
    if (shndx_ext == nullptr) return false;
    // The extension word is a full section number and is taken unchanged, without the shift of
    // reserved values.
    o->st_shndx = static_cast<uint32_t>(hget32(h, shndx_ext));
  } else {
    o->st_shndx = internal_shndx(shndx);
  }
  return true;
}

bool vexa_elf64_symbol_in(vexa *h, const void *ext, const void *shndx_ext,
                          elf_sym_entry *o) {
  auto e = static_cast<const unsigned char *>(ext);
  o->st_name = static_cast<uint32_t>(hget32(h, e + 0));
  o->st_info = e[4];
  o->st_other = e[5];
  o->st_target_internal = 0;
  // Value and size come after the small fields in this class, at 8 and 16, and the record takes 24
  // bytes instead of 16.
  o->st_value = addr64(h, e + 8);
  o->st_size = hget64(h, e + 16);
  uint64_t shndx = hget16(h, e + 6);
  // Same escape and same failure as in the 32-bit reader; the extension word is 4 bytes wide in
  // both classes.
  if (shndx == SHN_XINDEX) {
    if (shndx_ext == nullptr) return false;
    o->st_shndx = static_cast<uint32_t>(hget32(h, shndx_ext));
  } else {
    o->st_shndx = internal_shndx(shndx);
  }
  return true;
}

// Reverses vexa_elf32_symbol_in. Writing only the low 32 bits of st_value undoes the sign
// extension of addr32, so 0xffffffff80001000 is stored as 0x80001000.
void vexa_elf32_swap_symbol_out(vexa *h, const elf_sym_entry *in, void *ext, void *shndx_ext) {
  auto e = static_cast<unsigned char *>(ext);
  hput32(h, in->st_name, e + 0);
  hput32(h, in->st_value, e + 4);
  hput32(h, in->st_size, e + 8);
  e[12] = in->st_info;
  e[13] = in->st_other;
  external_shndx(h, in->st_shndx, e + 14, shndx_ext, "vexa_elf32_swap_symbol_out");
}

// shndx_ext may be null as long as st_shndx is reserved or below 0xff00; for other indexes
// external_shndx aborts.
void vexa_elf64_swap_symbol_out(vexa *h, const elf_sym_entry *in, void *ext, void *shndx_ext) {
  auto e = static_cast<unsigned char *>(ext);
  hput32(h, in->st_name, e + 0);
  e[4] = in->st_info;
  e[5] = in->st_other;
  external_shndx(h, in->st_shndx, e + 6, shndx_ext, "vexa_elf64_swap_symbol_out");
  hput64(h, in->st_value, e + 8);
  hput64(h, in->st_size, e + 16);
}

// ------------------------------------------------------------------ relocations
void vexa_elf32_rel_in(vexa *h, const unsigned char *e, elf_reloc_entry *o) {
  o->r_offset = hget32(h, e);
  // r_info keeps the packing of its class: the symbol index sits above the low 8 bits in ELF32 and
  // above the low 32 bits in ELF64, so code that splits it must know the class.
  o->r_info = hget32(h, e + 4);
  // A REL record carries no addend; the implicit one lies in the bytes to be relocated. Zero keeps
  // the entry defined.
  o->r_addend = 0;
}
void vexa_elf64_rel_in(vexa *h, const unsigned char *e, elf_reloc_entry *o) {
  // The decoder takes the accessor instead of the handle, so the pointer passed here settles the
  // byte order.
  vexa_elf64_rel_decode(h->target->header_get_u64, e, o);
}
void vexa_elf32_rela_in(vexa *h, const unsigned char *e, elf_reloc_entry *o) {
  // The first 8 bytes match a REL record. This call also zeroes r_addend, so the addend must be
  // read after it.
  vexa_elf32_rel_in(h, e, o);
  // The read is signed so that 0xfffffffc gives -4 and not 4294967292.
  o->r_addend = hget_s32(h, e + 8);
}
void vexa_elf64_rela_in(vexa *h, const unsigned char *e, elf_reloc_entry *o) {
  vexa_elf64_rela_decode(h->target->header_get_u64, h->target->header_get_s64, e, o);
}
void vexa_elf32_rel_out(vexa *h, const elf_reloc_entry *in, unsigned char *e) {
  hput32(h, in->r_offset, e);
  hput32(h, in->r_info, e + 4);
}
void vexa_elf64_rel_out(vexa *h, const elf_reloc_entry *in, unsigned char *e) {
  hput64(h, in->r_offset, e);
  hput64(h, in->r_info, e + 8);
}
void vexa_elf32_rela_out(vexa *h, const elf_reloc_entry *in, unsigned char *e) {
  vexa_elf32_rel_out(h, in, e);
  // An addend of -4 goes out as 0xfffffffc, which the signed read in vexa_elf32_rela_in turns back
  // into -4.
  hput32(h, static_cast<uint64_t>(in->r_addend), e + 8);
}
void vexa_elf64_rela_out(vexa *h, const elf_reloc_entry *in, unsigned char *e) {
  vexa_elf64_rel_out(h, in, e);
  hput64(h, static_cast<uint64_t>(in->r_addend), e + 16);
}

void vexa_elf32_dyn_in(vexa *h, const void *ext, elf_dyn_entry *o) {
  auto e = static_cast<const unsigned char *>(ext);
  // Both words are zero-extended, even where d_val holds an address, so its upper half can differ
  // from that of an address widened by addr32.
  o->d_tag = hget32(h, e);
  o->d_val = hget32(h, e + 4);
}
void vexa_elf64_dyn_in(vexa *h, const void *ext, elf_dyn_entry *o) {
  auto e = static_cast<const unsigned char *>(ext);
  o->d_tag = hget64(h, e);
  // The standard's d_val and d_ptr share the same 8 bytes, so one field serves for numbers and
  // addresses.
  o->d_val = hget64(h, e + 8);
}
void vexa_elf32_dyn_out(vexa *h, const elf_dyn_entry *in, void *ext) {
  auto e = static_cast<unsigned char *>(ext);
  hput32(h, in->d_tag, e);
  hput32(h, in->d_val, e + 4);
}
void vexa_elf64_dyn_out(vexa *h, const elf_dyn_entry *in, void *ext) {
  auto e = static_cast<unsigned char *>(ext);
  hput64(h, in->d_tag, e);
  hput64(h, in->d_val, e + 8);
}

// ------------------------------------------------------------------ size info
const elf_size_info elf32_size_info = {
    .sizeof_file_header = ELF32_EHDR_SIZE,
    .sizeof_segment_header = ELF32_PHDR_SIZE,
    .sizeof_section_header = ELF32_SHDR_SIZE,
    .sizeof_rel_entry = ELF32_REL_SIZE,
    .sizeof_rela_entry = ELF32_RELA_SIZE,
    .sizeof_sym = ELF32_SYM_SIZE,
    .sizeof_dyn_entry = ELF32_DYN_SIZE,
    .sizeof_note_head = 13,
    .sizeof_hash_word = 4,
    .relocs_per_external = 1,
    .address_bits = 32,
    .log2_file_align = 2,
    .ident_class = ELFCLASS32,
    .ident_version = EV_CURRENT,
    .emit_segment_headers = vexa_elf32_write_segment_headers,
    .emit_section_headers_and_file_header = vexa_elf32_write_headers,
    .hash_file_contents = vexa_elf32_hash_contents,
    .emit_section_relocs = vexa_elf32_write_relocs,
    .symbol_from_external = vexa_elf32_symbol_in,
    .symbol_to_external = vexa_elf32_swap_symbol_out,
    .load_relocs = vexa_elf32_read_relocs,
    .load_symbols = vexa_elf32_read_symbols,
    .dyn_from_external = vexa_elf32_dyn_in,
    .dyn_to_external = vexa_elf32_dyn_out,
    .rel_from_external = vexa_elf32_rel_in,
    .rel_to_external = vexa_elf32_rel_out,
    .rela_from_external = vexa_elf32_rela_in,
    .rela_to_external = vexa_elf32_rela_out,
};

// Sizes and routines must stay of one class: stepping by 24-byte symbols with the 32-bit reader
// would decode the wrong bytes. A log2_file_align of 3 means 1 << 3, or 8-byte alignment, against
// 4 in the 32-bit record.
const elf_size_info elf64_size_info = {
    .sizeof_file_header = ELF64_EHDR_SIZE,
    .sizeof_segment_header = ELF64_PHDR_SIZE,
    .sizeof_section_header = ELF64_SHDR_SIZE,
    .sizeof_rel_entry = ELF64_REL_SIZE,
    .sizeof_rela_entry = ELF64_RELA_SIZE,
    .sizeof_sym = ELF64_SYM_SIZE,
    .sizeof_dyn_entry = ELF64_DYN_SIZE,
    .sizeof_note_head = 13,
    .sizeof_hash_word = 4,
    .relocs_per_external = 1,
    .address_bits = 64,
    .log2_file_align = 3,
    .ident_class = ELFCLASS64,
    .ident_version = EV_CURRENT,
    .emit_segment_headers = vexa_elf64_write_segment_headers,
    .emit_section_headers_and_file_header = vexa_elf64_write_headers,
    .hash_file_contents = vexa_elf64_hash_contents,
    .emit_section_relocs = vexa_elf64_write_relocs,
    .symbol_from_external = vexa_elf64_symbol_in,
    .symbol_to_external = vexa_elf64_swap_symbol_out,
    .load_relocs = vexa_elf64_read_relocs,
    .load_symbols = vexa_elf64_read_symbols,
    .dyn_from_external = vexa_elf64_dyn_in,
    .dyn_to_external = vexa_elf64_dyn_out,
    .rel_from_external = vexa_elf64_rel_in,
    .rel_to_external = vexa_elf64_rel_out,
    .rela_from_external = vexa_elf64_rela_in,
    .rela_to_external = vexa_elf64_rela_out,
};

// ------------------------------------------------------------------ generic back ends
// The machine-neutral tables: any machine, page size 1, no processor
// attributes. Hooks that belong to the linker and the writer are filled in
// where that code lives.
// Hooks not named in the tables below are absent (null).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define VEXA_ELF_GENERIC_BACKEND(SIZE_INFO, IMAGE, BUILD_ID, HOWTO)             \
  {                                                                            \
    .architecture = 0, .private_data_id = ELF_ID_GENERIC, .os_kind = 0,        \
    .e_machine_value = 0, .os_abi = 0, .max_page_size = 1, .min_page_size = 1, \
    .common_page_size = 1, .relro_page_size = 1,                               \
    .dynamic_section_flags = 0x104103, .arch_extra = nullptr,                  \
    .howto_from_rela = HOWTO, .howto_from_rel = HOWTO,                         \
    .section_from_header = vexa_elf_make_section_from_header,                  \
    .special_section_lookup = vexa_elf_special_section_lookup,                 \
    .section_from_segment = vexa_elf_make_sections_from_segment,               \
    .reloc_format_compatible = _vexa_elf_relocs_compatible_same,               \
    .as_needed_seen = _vexa_elf_tell_as_needed,                                \
    .pick_index_section = _vexa_elf_pick_text_symbol_section,                  \
    .gc_keep_roots = _vexa_elf_gc_keep_named_roots,                            \
    .gc_keep_dynamic_refs = vexa_elf_gc_keep_dynamic_refs,                     \
    .gc_reloc_target_hook = _vexa_elf_gc_reloc_target_section,                 \
    .gc_keep_extra_sections = _vexa_elf_gc_keep_extra_sections,                \
    .eh_address_size = _vexa_elf_eh_address_size_default,                      \
    .eh_frame_can_be_relative = _vexa_elf_eh_relative_ok_default,              \
    .eh_hdr_address_encoding = _vexa_elf_eh_hdr_encoding_default,              \
    .image_from_memory = IMAGE, .core_build_id_finder = BUILD_ID,              \
    .plt_got_reloc_section = _vexa_elf_plt_got_reloc_section,                  \
    .copy_special_links = _vexa_elf_copy_special_links,                        \
    .link_order_error = _vexa_report_error, .plt_reloc_section_name = nullptr, \
    .alt_machine_code_1 = 0, .alt_machine_code_2 = 0, .s = &SIZE_INFO,         \
    .own_special_sections = nullptr, .got_reserved_bytes = 0,                  \
    .attr_vendor = nullptr, .attr_section_name = nullptr,                      \
    .attr_section_type = SHT_GNU_ATTRIBUTES,                                   \
    .property_link_setup = _vexa_elf_link_merge_properties,                    \
    .secondary_reloc_init = _vexa_elf_init_secondary_relocs,                   \
    .secondary_reloc_read = _vexa_elf_read_secondary_relocs,                   \
    .secondary_reloc_write = _vexa_elf_write_secondary_relocs,                 \
    .static_tls_align = 1, .stack_segment_align = 16,                          \
    .strtab_section_flags = 0, .feature_bits = 0x01184038,                     \
  }

// The REL and RELA lookups both get elf32_generic_howto_rela. The s field leads to
// elf32_size_info, which is how elf_address_bits arrives at 32.
elf_backend_data elf32_generic_backend =
    VEXA_ELF_GENERIC_BACKEND(elf32_size_info, vexa_elf32_image_from_memory,
                             vexa_elf32_core_build_id, elf32_generic_howto_rela);
// Serves both the little-endian and the big-endian 64-bit neutral vector, so a change here reaches
// both; byte order comes from the vector and not from this table.
elf_backend_data elf64_generic_backend =
    VEXA_ELF_GENERIC_BACKEND(elf64_size_info, vexa_elf64_image_from_memory,
                             vexa_elf64_core_build_id, elf64_generic_howto_rela);

#undef VEXA_ELF_GENERIC_BACKEND
#pragma GCC diagnostic pop

// ------------------------------------------------------------------ access
unsigned elf_address_bits(const vexa *handle) {
  const elf_backend_data *bed = elf_backend_of(handle);
  // 0 tells the caller that the handle has no ELF back end.
  return bed != nullptr ? bed->s->address_bits : 0;
}

// Kept per thread, so one thread reading headers does not affect sections made in another. While
// it is true, vexa_elf_new_section_data skips the lookup by name; left set by mistake, it would
// leave new sections without their usual type and flags.
thread_local bool elf_internal::making_section_from_header = false;

// The text need not be terminated, because length alone decides how much is copied. The copy
// belongs to the handle's pool and is not freed on its own; null means that the allocation failed.
char *elf_internal::pool_strdup(vexa *h, const char *text, size_t length) {
  auto copy = static_cast<char *>(vexa_pool_alloc(h, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// ------------------------------------------------------------------ constructors
namespace {
// What the name of one more section of the file tells the marks kept for passes that
// would otherwise look at every section's name.
void note_section_name(elf_file_data *fd, const vexa_section *s) {
  const char *name = s->name;
  // A section without a name counts as undotted. Marks are only set here and not cleared, so
  // noting the same section twice does no harm.
  if (name == nullptr || name[0] != '.') {
    fd->undotted_name_seen = 1;
    return;
  }
  // Compares 15 characters, the length of the prefix, so ".eh_frame_entry.text" counts too while
  // ".eh_frame" does not. The test of the second character spares most names the call.
  if (name[1] == 'e' && std::strncmp(name, ".eh_frame_entry", 15) == 0) fd->eh_frame_entry_seen = 1;
}
}  // namespace

// A back end may ask for more than elf_file_data and keep its own fields behind it; the whole
// block starts zeroed.
bool vexa_elf_alloc_file_data(vexa *handle, size_t size, uint32_t id) {
  if (size < sizeof(elf_file_data)) _vexa_assertion_failed(__FILE__, __LINE__);
  // Should the assertion report return, the size is still raised, so that the writes below stay
  // inside the block.
  if (size < sizeof(elf_file_data)) size = sizeof(elf_file_data);
  auto data = static_cast<elf_file_data *>(vexa_pool_zalloc(handle, size));
  if (data == nullptr) return false;
  handle->format_data = data;
  // Only the low 6 bits are kept, so ids must stay below 64: 65 would be stored as 1.
  data->private_data_id = id & 0x3f;
  // Sections made before the file's data are counted now, so that the mark tells of every one.
  for (const vexa_section *s = handle->first_section; s != nullptr; s = s->next_section) note_section_name(data, s);
  // A handle opened only for reading gets no output part, and its output pointer stays null from
  // the zeroed allocation.
  if (handle->direction != VEXA_DIR_READ) {
    auto out = static_cast<elf_output_data *>(vexa_pool_zalloc(handle, sizeof(elf_output_data)));
    if (out == nullptr) return false;
    // All ones cannot be a real size, unlike 0, which is the size of an absent program header
    // table.
    out->program_header_size = ~static_cast<uint64_t>(0);
    data->output = out;
  }
  return true;
}

bool vexa_elf_new_file_data(vexa *handle) {
  return vexa_elf_alloc_file_data(handle, sizeof(elf_file_data),
                                  backend(handle)->private_data_id);
}

bool vexa_elf_new_core_data(vexa *handle) {
  // Goes through the target's own object slot, so a target with larger file data gets that kind
  // for core files too. tdata can be used only once this has succeeded.
  if (!handle->target->prepare_format[VEXA_FORMAT_OBJECT](handle)) return false;
  tdata(handle)->core =
      static_cast<elf_core_info *>(vexa_pool_zalloc(handle, sizeof(elf_core_info)));
  return tdata(handle)->core != nullptr;
}

bool vexa_elf_new_section_data(vexa *handle, vexa_section *section) {
  // Data already attached is kept, which lets a back end allocate a larger record before it calls
  // this.
  if (section->format_section_data == nullptr) {
    void *data = vexa_pool_zalloc(handle, sizeof(elf_section_data));
    if (data == nullptr) return false;
    section->format_section_data = data;
  }
  // There may be no file data yet; vexa_elf_alloc_file_data then notes this section when it walks
  // the list.
  if (elf_file_data *fd = tdata(handle)) note_section_name(fd, section);
  const elf_backend_data *bed = backend(handle);
  section->uses_rela = (bed->feature_bits & ELF_FEATURE_DEFAULT_RELA) != 0;
  // A section read from a file takes its type and flags from its header, so the defaults by name
  // apply only to newly made ones.
  if (bed->special_section_lookup != nullptr && !making_section_from_header) {
    const elf_special_section *row = bed->special_section_lookup(handle, section);
    // With no matching row, a freshly allocated header keeps type and flags of 0.
    if (row != nullptr) {
      secdata(section)->this_hdr.sh_type = row->type;
      secdata(section)->this_hdr.sh_flags = row->attr;
    }
  }
  // The sections of a link's output and of its object inputs need no symbol record of their
  // own: the final link writes each output section's section symbol from the section itself,
  // the inputs' relocations name the symbols of their files' tables, and no step of a link
  // reads a section's record (the merge of a definition looks at one only for a flag such a
  // record never has). A relocatable link of many sections made 96 bytes a section, twice,
  // for nothing.
  if (handle->link_output || (handle->linker_input && (handle->file_flags & DYNAMIC) == 0)) {
    section->own_symbol = nullptr;
    // The slot still points at a valid place, so a reader that follows it finds a null symbol
    // instead of following a null slot.
    section->symbol_slot = &section->own_symbol;
    return true;
  }
  // Dynamic inputs of a link arrive here too, as do handles outside a link; they get a section
  // symbol.
  return _vexa_section_symbol_setup(handle, section);
}

vexa_symbol *vexa_elf_new_symbol(vexa *handle) {
  auto sym = static_cast<vexa_elf_symbol *>(vexa_pool_zalloc(handle, sizeof(vexa_elf_symbol)));
  if (sym == nullptr) return nullptr;
  sym->symbol.owner = handle;
  // Callers receive the generic part inside the larger ELF record. The pool owns the memory, so
  // the pointer must not be freed.
  return &sym->symbol;
}
