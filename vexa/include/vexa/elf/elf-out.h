// The writing side of the ELF code: section headers of an output, section
// numbering and the symbol table, the segment map, the file layout with its
// program headers, the final write, the back-end defaults that run while
// writing, and the copying and printing of ELF private data.
//
// An output is written in three steps: layout (vexa_elf_lay_out_file), the
// section bytes (vexa_elf_write_section_bytes) and the final write at close
// (vexa_elf_write_object_file).
#pragma once

#include <cstdint>
#include <cstdio>

#include <vexa/elf/elf-data.h>
#include <vexa/section.h>
#include <vexa/io.h>

// One requested program header. Allocated zeroed from the handle's pool with
// room for its section pointers after the fixed fields.
struct vexa_segment_record {
  vexa_segment_record *next_record;
  uint32_t seg_type;
  uint32_t seg_flags;
  uint64_t phys_address;
  uint64_t vaddr_bias;
  uint64_t seg_align;
  uint64_t seg_size;
  unsigned flags_given : 1;
  unsigned phys_address_given : 1;
  unsigned seg_align_given : 1;
  unsigned seg_size_given : 1;
  unsigned holds_file_header : 1;
  unsigned holds_program_headers : 1;
  unsigned keep_place : 1;
  // Set by a copy whose sections in this segment all came through unchanged:
  // `source_header` is the input's program header, which the layout keeps
  // as it was when the loadable segments come out where they were.
  unsigned source_given : 1;
  // The input named no physical address (every p_paddr 0): the copy placed
  // the segment by p_vaddr, and the written header's p_paddr is that 0.
  unsigned paddr_unnamed : 1;
  elf_segment_header source_header;
  // Set on every PT_LOAD by a copy that leaves the loaded image as it was:
  // the layout puts the segment back where it was in the input file with the
  // input's bytes (`source_bytes`, p_filesz of them, what no section holds
  // included) and each section at its input place in it (`source_offsets`,
  // one per section in the order the copy listed them).
  unsigned source_image : 1;
  // Set by such a copy on a segment of another type that lost no section
  // but holds unallocated ones, which the layout moves in the file: the
  // header stays `source_header` but for its file offset and size, which
  // follow those sections.
  unsigned source_follows_file : 1;
  const uint8_t *source_bytes;
  const uint64_t *source_offsets;
  uint32_t record_index;
  uint32_t section_count;
  vexa_section *section_list[1];
};

// Bytes of a record with room for `count` sections.
uint64_t vexa_segment_record_bytes(uint32_t count);

// First of the memory-bind program-header types (one per bind node).
inline constexpr uint32_t PT_GNU_MBIND_LO_TYPE = 0x6474e555u;

// ---- section headers, groups, header tables ----
// State of the per-section header setup walk.
struct vexa_elf_fake_state {
  vexa_link_info *info;
  bool failed;
};
void vexa_elf_fake_section_header(vexa *output, vexa_section *section, void *state);
bool vexa_elf_reloc_header_name(vexa *handle, elf_reloc_set *set, const char *name,
                                bool rela);
bool vexa_elf_make_reloc_header(vexa *handle, elf_reloc_set *set, const char *name,
                                bool rela, bool delay_name);
void _vexa_elf_build_group_section(vexa *output, vexa_section *section, void *failed);
char *vexa_elf_zdebug_name(vexa *handle, const char *name);
uint32_t vexa_elf_section_type_for_flags(vexa_section_flags flags);
vexa_segment_record *vexa_elf_new_load_segment(vexa *handle, vexa_section **sections,
                                               uint32_t from, uint32_t to,
                                               bool with_headers);
int vexa_elf_compare_sections_for_segments(const void *a, const void *b);
int vexa_elf_compare_segments(const void *a, const void *b);
uint64_t get_program_header_size(vexa *handle, vexa_link_info *info);
bool vexa_elf_section_symbol_dropped(vexa *handle, vexa_symbol *symbol);

void vexa_elf32_header_out(vexa *handle, const elf_file_header *in, unsigned char *ext);
void vexa_elf64_header_out(vexa *handle, const elf_file_header *in, unsigned char *ext);
void vexa_elf32_section_header_out(vexa *handle, const elf_section_header *in,
                                   unsigned char *ext);
void vexa_elf64_section_header_out(vexa *handle, const elf_section_header *in,
                                   unsigned char *ext);
void vexa_elf32_segment_header_out(vexa *handle, const elf_segment_header *in,
                                   unsigned char *ext);
void vexa_elf64_segment_header_out(vexa *handle, const elf_segment_header *in,
                                   unsigned char *ext);
int vexa_elf32_write_segment_headers(vexa *handle, elf_segment_header *headers,
                                     unsigned count);
int vexa_elf64_write_segment_headers(vexa *handle, elf_segment_header *headers,
                                     unsigned count);
bool vexa_elf32_write_headers(vexa *handle);
bool vexa_elf64_write_headers(vexa *handle);
bool vexa_elf32_hash_contents(vexa *handle,
                              void (*update)(const void *bytes, size_t length, void *state),
                              void *state);
bool vexa_elf64_hash_contents(vexa *handle,
                              void (*update)(const void *bytes, size_t length, void *state),
                              void *state);

bool vexa_elf_copy_file_private(vexa *input, vexa *output);
uint32_t vexa_elf_find_matching_section(vexa *output, const elf_section_header *input_hdr,
                                        uint32_t hint);
bool vexa_elf_copy_special_links(vexa *input, vexa *output,
                                 const elf_section_header *input_hdr,
                                 elf_section_header *output_hdr, uint32_t index);

// ---- numbering and symbol table ----
bool vexa_elf_fill_file_header(vexa *handle, vexa_link_info *info);
bool vexa_elf_lay_out_file(vexa *handle, vexa_link_info *info);
uint32_t vexa_elf_index_of_section(vexa *handle, vexa_section *section);
int vexa_elf_output_symbol_index(vexa *handle, vexa_symbol **symbol);
// The index the written symbol table gives the symbol (an input's section symbol
// stands for its output section's), or 0 when the output holds none for it;
// nothing is reported. Valid once the output has numbered its symbols.
uint64_t vexa_elf_output_symbol_number(vexa *handle, vexa_symbol *symbol);
// First half of the layout: numbering and the symbol table (internal to the
// writer, shared between its files). `symtab_strings` receives the symbol
// string table when one was built (the caller places, writes and frees it).
bool _vexa_elf_number_and_build_symtab(vexa *handle, vexa_link_info *info,
                                       elf_strtab **symtab_strings);

// ---- segment map ----
bool vexa_elf_plan_segments(vexa *handle, vexa_link_info *info);
vexa_segment_record *_vexa_elf_new_dynamic_segment(vexa *handle, vexa_section *section);
elf_segment_header *vexa_elf_segment_of_section(vexa *handle, vexa_section *section);
bool vexa_record_phdr(vexa *output, uint32_t type, bool flags_valid, uint32_t flags,
                      bool address_valid, uint64_t load_address, bool includes_file_header,
                      bool includes_program_headers, uint32_t section_count,
                      vexa_section **sections);

// ---- layout ----
uint64_t vexa_elf_place_section_in_file(elf_section_header *hdr, uint64_t offset,
                                        bool align);
bool vexa_elf_is_debug_only_file(vexa *handle);
bool vexa_elf_adjust_headers(vexa *handle, vexa_link_info *info);
bool vexa_elf_segment_holds_section(const elf_section_header *hdr,
                                    const elf_segment_header *phdr, bool test_addresses,
                                    bool strict);
// Second half of the layout: offsets and program headers.
bool _vexa_elf_assign_file_positions(vexa *handle, vexa_link_info *info);
// The segment-map line printed after a misplaced section ("LOAD:", ...).
const char *vexa_elf_segment_map_type_name(uint32_t type, char buffer[20]);

// ---- writing ----
bool vexa_elf_write_object_file(vexa *handle);
bool _vexa_elf_write_core_file(vexa *handle);
bool vexa_elf_write_section_bytes(vexa *handle, vexa_section *section, const void *bytes,
                                  uint64_t offset, uint64_t count);
// A place in the output's gathered writes for COUNT bytes at OFFSET of the
// output section, where vexa_elf_write_section_bytes would write them to the
// file (vexa_file_write_place; hand it back with vexa_file_write_placed);
// false, with no error, where the bytes must be written as usual.
bool vexa_elf_section_write_place(vexa *handle, vexa_section *section, uint64_t offset, uint64_t count,
                                  vexa_write_place *place);
int vexa_elf_header_size(vexa *handle, vexa_link_info *info);
bool vexa_elf_close_and_free(vexa *handle);

// ---- back-end defaults ----
bool _vexa_elf_final_write_processing(vexa *handle);
bool vexa_elf_fit_foreign_reloc(vexa *handle, vexa_reloc *reloc);
bool _vexa_elf_is_function_type(unsigned type);
uint64_t _vexa_elf_function_extent(vexa_symbol *symbol, vexa_section *section,
                                   uint64_t *code_offset);
int _vexa_elf_default_dynamic_reloc_class(vexa_link_info *info, vexa_section *section,
                                          const elf_reloc_entry *reloc);
bool _vexa_elf_no_info_to_howto(vexa *handle, vexa_reloc *reloc,
                                             elf_reloc_entry *entry);
int32_t vexa_elf_make_synthetic_symbols(vexa *handle, int32_t count, vexa_symbol **symbols,
                                        int32_t dynamic_count, vexa_symbol **dynamic_symbols,
                                        vexa_symbol **out_array);
uint64_t vexa_elf_map_section_offset(vexa *handle, vexa_link_info *info,
                                     vexa_section *section, uint64_t offset);
// Whether vexa_elf_map_section_offset gives every offset of the section back as it is
// (neither stabs nor .eh_frame nor copied backwards): a walk of the section's many
// relocations asks once instead of once for each.
bool vexa_elf_section_offsets_kept(const vexa_section *section);
// The section that the relocations of a dynamic relocation section named
// ".rel" or ".rela" + `name` apply to: the GOT for ".plt" when the back end
// wants .got.plt (.got.plt itself when there is one), else the section of
// that name.
vexa_section *_vexa_elf_plt_got_reloc_section(vexa *handle, const char *name);
bool _vexa_elf_init_secondary_relocs(vexa *handle, elf_section_header *hdr,
                                     const char *name, unsigned index);
bool _vexa_elf_read_secondary_relocs(vexa *handle, vexa_section *section, vexa_symbol **symbols,
                                     bool dynamic);
bool _vexa_elf_write_secondary_relocs(vexa *handle, vexa_section *section);
// The copier's step between reading and writing secondary relocations: an
// input SHT_SECONDARY_RELOC section hands its relocations to its output
// section, which becomes an SHT_RELA section linked to the output's symbol
// table and to its target's output section. False for any other section.
bool _vexa_elf_copy_special_links(const vexa *input, vexa *output, const elf_section_header *in,
                                  elf_section_header *out);
// The part of vexa_elf_local_symbol_reloc_value for the section symbol of merged
// strings: the record is moved to the string's new place (`base` is the symbol's value).
void _vexa_elf_merged_local_reloc(vexa *output, elf_sym_entry *symbol, vexa_section **section,
                                  elf_reloc_entry *reloc, uint64_t base);
// A local symbol's value for a relocation against it, in a section that goes to the
// output. Inline: a relocation pass asks it for nearly every record.
inline uint64_t vexa_elf_local_symbol_reloc_value(vexa *output, elf_sym_entry *symbol, vexa_section **section,
                                                  elf_reloc_entry *reloc) {
  const vexa_section *in = *section;
  const uint64_t base = in->out_section->address + in->offset_in_output + symbol->st_value;
  if ((in->flags & MERGEABLE) != 0 && (symbol->st_info & 0xf) == 3 /* STT_SECTION */ &&
      in->info_kind == SECTION_INFO_MERGE)
    _vexa_elf_merged_local_reloc(output, symbol, section, reloc, base);
  return base;
}
uint64_t vexa_elf_local_symbol_merged_offset(vexa *handle, elf_sym_entry *symbol, vexa_section **section,
                                             uint64_t addend);

// ---- private data ----
bool vexa_elf_init_section_private(vexa *input, vexa_section *input_section, vexa *output,
                                   vexa_section *output_section, vexa_link_info *info);
bool vexa_elf_copy_section_private(vexa *input, vexa_section *input_section, vexa *output,
                                   vexa_section *output_section);
bool vexa_elf_copy_header_private(vexa *input, vexa *output);
bool vexa_elf_drop_removed_group_members(vexa *handle, vexa_section *removed_marker);
bool vexa_elf_print_file_private(vexa *handle, FILE *stream);
vexa *vexa_elf_file_from_memory(vexa *templ, uint64_t header_address, uint64_t size,
                                uint64_t *load_base,
                                int (*read)(uint64_t, unsigned char *, uint64_t));
const char *vexa_elf_dynamic_tag_name(uint64_t tag, bool *string_tag);
