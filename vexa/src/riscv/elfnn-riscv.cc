// The RISC-V ELF back end, reading side: the two back-end tables and the
// hooks that recognition, core files and attributes need.

#include <cstring>

#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-final-link.h>
#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf-out.h>
#include <vexa/riscv/riscv-link.h>
#include <vexa/riscv/riscv-relocs.h>

#include "elf/elf-internal.h"

using namespace elf_internal;

// Supplies the RISC-V hooks for opening ELF files and reading core dumps, and binds them with the
// linker's hooks into one back-end table per ELF class. Generic ELF code reaches most of these
// functions through the table's pointers, so their signatures must keep matching its fields. The
// two note readers choose a layout from the address width in the table's size information, check
// the note's length, then fill the core record attached to the handle. Both fail when that record
// is absent.
bool riscv_elf_new_file_data(vexa *handle) {
  // The size is that of the RISC-V record, and the id is the same one both tables give as
  // .private_data_id, so the two must change together.
  return vexa_elf_alloc_file_data(handle, sizeof(riscv_elf_file_data), ELF_ID_RISCV);
}

bool riscv_elf_object_recognised(vexa *handle) {
  // The width comes from the target's name alone, compared exactly: "elf32-littleriscv" selects
  // machine 132, and any other name selects 164.
  const bool rv32 = std::strcmp(handle->target->target_name, "elf32-littleriscv") == 0;
  _vexa_generic_set_arch_mach(handle, VEXA_ARCH_RISCV, rv32 ? 132 : 164);
  return true;
}

int riscv_elf_attr_arg_type(unsigned tag) {
  // The low bit of the tag decides how its value is encoded, so unknown tags can be classified
  // too: tag 4 holds an integer, tag 5 a string.
  return (tag & 1) ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
}

// Process status (prstatus): the signal, the thread id and the general
// registers of one thread.
bool riscv_elf_read_prstatus_note(vexa *handle, elf_note_entry *note) {
  // Nothing is written to the core record until the length check below has passed, so a rejected
  // note leaves it unchanged.
  elf_core_info *core = tdata(handle)->core;
  if (core == nullptr) return false;
  uint64_t reg_offset, reg_size;
  unsigned lwpid_offset;
  if (backend(handle)->s->address_bits == 64) {
    // The offsets are fixed, so only the exact length is accepted. The register block is 32
    // registers of 8 bytes: it runs from 112 to 368, inside the 376 bytes.
    if (note->descsz != 376) return false;
    lwpid_offset = 32;
    reg_offset = 112;
    reg_size = 256;
  } else {
    // The same layout with 4-byte registers: 32 of them make 128 bytes, from 72 to 200, inside the
    // 204.
    if (note->descsz != 204) return false;
    lwpid_offset = 24;
    reg_offset = 72;
    reg_size = 128;
  }
  // The signal is a 16-bit field at offset 12 in both layouts, because only 4-byte integers come
  // before it; the fields after it move with the word size.
  core->signal = static_cast<int16_t>(dget16(handle, note->descdata + 12));
  core->lwpid = static_cast<int32_t>(dget32(handle, note->descdata + lwpid_offset));
  // The registers are not decoded here: the section is given their size and a position based on
  // descpos, whereas the fields above are read through descdata.
  return vexa_elf_core_note_section(handle, ".reg", reg_size, note->descpos + reg_offset);
}

// Process information (psinfo): the process id, the program name and the
// command line.
bool riscv_elf_read_psinfo_note(vexa *handle, elf_note_entry *note) {
  elf_core_info *core = tdata(handle)->core;
  if (core == nullptr) return false;
  unsigned pid_offset, name_offset, args_offset;
  if (backend(handle)->s->address_bits == 64) {
    // The last two fields fill the note to its end: the name takes 16 bytes from 40 to 56, the
    // arguments 80 bytes from 56 to 136.
    if (note->descsz != 136) return false;
    pid_offset = 24;
    name_offset = 40;
    args_offset = 56;
  } else {
    // Here the name runs from 32 to 48 and the arguments from 48 to 128, again ending exactly at
    // the checked length.
    if (note->descsz != 128) return false;
    pid_offset = 16;
    name_offset = 32;
    args_offset = 48;
  }
  core->pid = static_cast<int32_t>(dget32(handle, note->descdata + pid_offset));
  // The limits 16 and 80 are the widths of the fixed fields, and they keep each copy from running
  // into the next field or past the note.
  core->program = vexa_elf_core_copy_string(handle, note->descdata + name_offset, 16);
  char *command = vexa_elf_core_copy_string(handle, note->descdata + args_offset, 80);
  if (command != nullptr) {
    size_t n = std::strlen(command);
    // Drops a single trailing space, so "ls -l " becomes "ls -l" while a second space would stay.
    // The test on n keeps an empty string from being indexed at -1.
    if (n > 0 && command[n - 1] == ' ') command[n - 1] = '\0';
  }
  core->command = command;
  return true;
}

// Hooks not named in the tables below are absent (null).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define VEXA_RISCV_BACKEND(SIZE_INFO, IMAGE, BUILD_ID, GOT_RESERVED)             \
  {                                                                            \
    .architecture = VEXA_ARCH_RISCV, .private_data_id = ELF_ID_RISCV,          \
    .os_kind = 0, .e_machine_value = EM_RISCV, .os_abi = 0,                    \
    .max_page_size = 0x1000, .min_page_size = 0x1000,                          \
    .common_page_size = 0x1000, .relro_page_size = 0x1000,                     \
    .dynamic_section_flags = 0x104103, .arch_extra = nullptr,                  \
    .howto_from_rela = riscv_elf_howto_from_rela,                              \
    .object_recognised = riscv_elf_object_recognised,                          \
    .section_from_header = vexa_elf_make_section_from_header,                  \
    .special_section_lookup = vexa_elf_special_section_lookup,                 \
    .section_from_segment = vexa_elf_make_sections_from_segment,               \
    .make_dynamic_sections = riscv_elf_create_dynamic_sections,                \
    .section_symbol_not_dynamic = _vexa_elf_default_omit_section_dynsym,       \
    .reloc_format_compatible = _vexa_elf_relocs_compatible_same,               \
    .scan_section_relocs = riscv_elf_scan_relocs,                              \
    .as_needed_seen = _vexa_elf_tell_as_needed,                                \
    .place_dynamic_symbol = riscv_elf_place_dynamic_symbol,                    \
    .size_dynamic_contents = riscv_elf_size_dynamic_contents,                  \
    .pick_index_section = _vexa_elf_pick_text_symbol_section,                  \
    .apply_section_relocs = riscv_elf_relocate_section,                        \
    .complete_dynamic_symbol = riscv_elf_complete_dynamic_symbol,              \
    .complete_dynamic_sections = riscv_elf_complete_dynamic_sections,          \
    .gc_keep_roots = _vexa_elf_gc_keep_named_roots,                            \
    .gc_keep_dynamic_refs = vexa_elf_gc_keep_dynamic_refs,                     \
    .gc_reloc_target_hook = riscv_elf_gc_reloc_target,                         \
    .gc_keep_extra_sections = _vexa_elf_gc_keep_extra_sections,                \
    .merge_indirect_symbol = riscv_elf_merge_indirect,                         \
    .output_section_relocs = _vexa_elf_write_output_relocs,                    \
    .read_core_status_note = riscv_elf_read_prstatus_note,                     \
    .read_core_process_note = riscv_elf_read_psinfo_note,                      \
    .dynamic_reloc_class = riscv_elf_dynamic_reloc_class,                      \
    .discarded_section_action = _vexa_elf_default_discarded_action,            \
    .image_from_memory = IMAGE, .core_build_id_finder = BUILD_ID,              \
    .plt_symbol_value = riscv_elf_plt_symbol_value,                            \
    .is_common_definition = _vexa_elf_common_definition_test,                  \
    .common_symbol_index = _vexa_elf_common_section_index,                     \
    .common_symbol_section = _vexa_elf_common_section,                         \
    .plt_got_reloc_section = _vexa_elf_plt_got_reloc_section,                  \
    .copy_special_links = _vexa_elf_copy_special_links,                        \
    .link_order_error = _vexa_report_error, .plt_reloc_section_name = nullptr, \
    .alt_machine_code_1 = 0, .alt_machine_code_2 = 0, .s = &SIZE_INFO,         \
    .own_special_sections = nullptr, .got_reserved_bytes = GOT_RESERVED,       \
    .got_entry_size = _vexa_elf_default_got_entry_size,                        \
    .attr_vendor = "riscv", .attr_section_name = ".riscv.attributes",          \
    .attr_arg_type = riscv_elf_attr_arg_type,                                  \
    .attr_section_type = SHT_RISCV_ATTRIBUTES,                                 \
    .property_link_setup = _vexa_elf_link_merge_properties,                    \
    .secondary_reloc_init = _vexa_elf_init_secondary_relocs,                   \
    .secondary_reloc_read = _vexa_elf_read_secondary_relocs,                   \
    .secondary_reloc_write = _vexa_elf_write_secondary_relocs,                 \
    .static_tls_align = 1, .stack_segment_align = 16,                          \
    .strtab_section_flags = 0, .feature_bits = 0x003e8e78,                     \
    .relocatable_record_widths = riscv_relocatable_record_widths,              \
  }

// The two tables differ only in the four macro arguments, so a hook changed in the macro changes
// for both classes. The last argument reserves 4 bytes of GOT, one 32-bit word.
elf_backend_data riscv_elf32_backend_data = VEXA_RISCV_BACKEND(
    elf32_size_info, vexa_elf32_image_from_memory, vexa_elf32_core_build_id, 4);
// The size information given here is what the note readers consult for the address width; the GOT
// reservation is again one word, now 8 bytes.
elf_backend_data riscv_elf64_backend_data = VEXA_RISCV_BACKEND(
    elf64_size_info, vexa_elf64_image_from_memory, vexa_elf64_core_build_id, 8);

#undef VEXA_RISCV_BACKEND
#pragma GCC diagnostic pop
