// The six ELF target vectors: "elf32-littleriscv", "elf64-littleriscv" and
// the four machine-neutral vectors. They share every reading operation;
// the RISC-V pair differs in its back-end table, its per-file data and its
// relocation naming. Slots of the linker hold the shared refusing fillers
// until that code exists.

#include <vexa/archive/archive.h>
#include <vexa/dwarf/lookup.h>
#include <vexa/elf/elf-dyn-link.h>
#include <vexa/elf/elf-final-link.h>
#include <vexa/elf/elf-gc.h>
#include <vexa/elf/elf-link.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-syms.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/reloc.h>
#include <vexa/riscv/riscv-attrs.h>
#include <vexa/riscv/riscv-link.h>
#include <vexa/riscv/riscv-relocs.h>

#include "elf-internal.h"

using namespace elf_internal;

namespace {



// Builds the constant tables through which format-neutral code reaches the ELF routines. One macro
// fills a whole vector from a few arguments: the byte order picks the accessors, the bit count
// picks the probe and core routines, and the rest supply what differs between RISC-V and the
// neutral targets. A call on a handle goes through its target to a slot here, and shared ELF code
// goes on through back_end to the machine and class tables. The two small adapters give the group
// queries the const section signature that their slots expect.
bool is_group_member(vexa *h, const vexa_section *s) {
  return vexa_elf_is_group_member(h, const_cast<vexa_section *>(s));
}
// Does nothing but adapt the type: the slot passes a const section and the shared routine takes a
// mutable one. The cast is sound only while the routine leaves the section alone or the object was
// not created const, so keep that in mind when changing vexa_elf_group_signature.
const char *group_signature(vexa *h, const vexa_section *s) {
  return vexa_elf_group_signature(h, const_cast<vexa_section *>(s));
}

}  // namespace

// E is pasted into the accessor names: le gives vexa_get_le64 and vexa_get_le_s64, be gives the
// big-endian ones. Section data and headers get the same order, so these vectors cannot describe a
// file that mixes the two. The signed readers matter beyond arithmetic, as addr32 and the RELA
// readers rely on them for sign extension. The list ends without a comma; the user of the macro
// adds it.
#define VEXA_ELF_BYTE_ORDER(E)                                                   \
  .data_get_u64 = vexa_get_##E##64, .data_get_s64 = vexa_get_##E##_s64,          \
  .data_put_64 = vexa_put_##E##64, .data_get_u32 = vexa_get_##E##32,             \
  .data_get_s32 = vexa_get_##E##_s32, .data_put_32 = vexa_put_##E##32,           \
  .data_get_u16 = vexa_get_##E##16, .data_get_s16 = vexa_get_##E##_s16,          \
  .data_put_16 = vexa_put_##E##16, .header_get_u64 = vexa_get_##E##64,           \
  .header_get_s64 = vexa_get_##E##_s64, .header_put_64 = vexa_put_##E##64,       \
  .header_get_u32 = vexa_get_##E##32, .header_get_s32 = vexa_get_##E##_s32,      \
  .header_put_32 = vexa_put_##E##32, .header_get_u16 = vexa_get_##E##16,         \
  .header_get_s16 = vexa_get_##E##_s16, .header_put_16 = vexa_put_##E##16

// BITS is pasted into names such as vexa_elf64_probe_object and must agree with the class of
// BACKEND, or files would be probed as one class and decoded as the other. The four-entry arrays
// are indexed by file format: unknown, object, archive, core. PREPARE fills the object entry and
// must attach the ELF file data, because vexa_elf_new_core_data calls that entry before it stores
// the core record. Routines named directly in the body are shared by every vector, so changing one
// slot here changes all of them; a target-specific slot needs a new parameter.
#define VEXA_ELF_VECTOR(NAME, ENDIAN, E, RANK, BITS, PREPARE, MERGE, BY_CODE, BY_NAME,    \
                        RELAX, NEW_TABLE, ENTER, WRITE_LINK, TWIN, BACKEND)              \
  {                                                                                      \
    .target_name = NAME, .file_flavour = VEXA_FLAVOUR_ELF, .data_endian = ENDIAN,        \
    .header_endian = ENDIAN, .allowed_object_flags = 0xec1ff,                            \
    .allowed_section_flags = 0x3c1a13f, .symbol_prefix_char = 0,                        \
    .archive_name_pad = '/', .archive_name_max = 15, .probe_rank = RANK,                 \
    VEXA_ELF_BYTE_ORDER(E),                                                              \
    .probe_format = {_vexa_not_this_format, vexa_elf##BITS##_probe_object,               \
                     _vexa_archive_probe, vexa_elf##BITS##_probe_core},                  \
    .prepare_format = {_vexa_unsupported_operation, PREPARE, _vexa_archive_prepare,      \
                       vexa_elf_new_core_data},                                          \
    .write_file = {_vexa_unsupported_operation, vexa_elf_write_object_file,             \
                   _vexa_archive_write, _vexa_elf_write_core_file},                      \
    .on_close = vexa_elf_close_and_free, .drop_cached_data = _vexa_release_handle_memory,              \
    .on_new_section = vexa_elf_new_section_data,                                         \
    .read_section_bytes = _vexa_default_read_section_bytes,                              \
    .read_section_window = _vexa_generic_get_section_contents_in_window,                 \
    .copy_file_private = vexa_elf_copy_file_private, .merge_file_private = MERGE,        \
    .init_section_private = vexa_elf_init_section_private,                               \
    .copy_section_private = vexa_elf_copy_section_private,                               \
    .copy_symbol_private = vexa_elf_copy_symbol_private,                                 \
    .copy_header_private = vexa_elf_copy_header_private,                                 \
    .set_file_private_flags = _vexa_default_set_file_private_flags,                      \
    .print_file_private = vexa_elf_print_file_private,                                   \
    .core_command = vexa_elf##BITS##_core_command,                                       \
    .core_signal = vexa_elf##BITS##_core_signal,                                         \
    .core_matches_program = vexa_elf##BITS##_core_matches_program,                       \
    .core_process_id = vexa_elf##BITS##_core_process_id,                                 \
    .read_archive_index = _vexa_archive_read_index,                                      \
    .read_long_names = _vexa_archive_read_long_names,                                    \
    .build_long_names = _vexa_archive_build_long_names,                                  \
    .fit_member_name = vexa_dont_truncate_arname,                                        \
    .write_archive_index = _vexa_archive_write_index,                                    \
    .read_member_header = _vexa_archive_read_member_header,                              \
    .write_member_header = _vexa_archive_write_member_header,                            \
    .next_member = _vexa_archive_next_member,                                            \
    .member_at_index = _vexa_archive_member_at_index,                                    \
    .member_stat = _vexa_archive_member_stat,                                            \
    .touch_archive_index = _vexa_trivial_success,                                        \
    .symbol_table_bytes = vexa_elf_symbol_table_bytes,                                   \
    .read_symbol_table = vexa_elf_read_symbol_table,                                     \
    .new_symbol = vexa_elf_new_symbol, .show_symbol = vexa_elf_show_symbol,              \
    .describe_symbol = vexa_elf_describe_symbol,                                         \
    .symbol_version_text = vexa_elf_symbol_version_text,                                 \
    .local_label_test = vexa_elf_local_label_test,                                       \
    .special_symbol_test = _vexa_default_special_symbol_test,                            \
    .symbol_line_info = _vexa_elf_get_lineno,                                            \
    .locate_source_line = vexa_elf_locate_source_line,                                   \
    .locate_symbol_line = vexa_elf_locate_symbol_line,                                   \
    .locate_inline_caller = vexa_elf_locate_inline_caller,                               \
    .new_debug_symbol = _vexa_unsupported_new_debug_symbol,                              \
    .read_compact_symbols = _vexa_default_read_compact_symbols,                          \
    .expand_compact_symbol = _vexa_default_expand_compact_symbol,                        \
    .reloc_table_bytes = vexa_elf_reloc_table_bytes, .read_relocs = vexa_elf_read_relocs, \
    .attach_relocs = _vexa_default_attach_relocs, .howto_by_code = BY_CODE,              \
    .howto_by_name = BY_NAME, .set_machine = vexa_elf_set_machine,                       \
    .write_section_bytes = vexa_elf_write_section_bytes,                                 \
    .header_size = vexa_elf_header_size,                                                 \
    .relocated_section_bytes = _vexa_default_relocated_section_bytes,                    \
    .relax_input_section = RELAX, .new_link_table = NEW_TABLE,                           \
    .enter_symbols = ENTER, .take_symbols_only = _vexa_default_take_symbols_only,       \
    .copy_symbol_kind = vexa_elf_copy_symbol_kind,                                       \
    .write_link_output = WRITE_LINK,                                                     \
    .may_split_section = _vexa_default_may_split_section,                               \
    .scan_relocs = vexa_elf_scan_relocs,                                                         \
    .drop_unused_sections = vexa_elf_drop_unused_sections,                                \
    .match_section_flags = vexa_elf_match_section_flags,                                 \
    .merge_duplicates = vexa_elf_merge_duplicates,                                         \
    .is_group_member = is_group_member, .group_signature = group_signature,              \
    .drop_group = _vexa_default_drop_group, .dedupe_section = vexa_elf_dedupe_section,           \
    .allocate_common = _vexa_default_allocate_common, .localize_symbol = vexa_elf_localize_symbol, \
    .define_section_bounds = vexa_elf_define_section_bounds,                             \
    .dynamic_symtab_bytes = vexa_elf_dynamic_symtab_bytes,                               \
    .read_dynamic_symbols = vexa_elf_read_dynamic_symbols,                               \
    .make_synthetic_symbols = vexa_elf_make_synthetic_symbols,                           \
    .dynamic_reloc_bytes = vexa_elf_dynamic_reloc_bytes,                                 \
    .read_dynamic_relocs = vexa_elf_read_dynamic_relocs, .opposite_endian_twin = TWIN,   \
    .back_end = &BACKEND,                                                                \
  }

// The hooks are the same as in the 64-bit RISC-V vector; the class comes only from the 32 pasted
// into the probe and core names and from riscv_elf32_backend_data. Both have to change together.
// The null twin says that no big-endian counterpart is offered, so code that follows
// opposite_endian_twin has to allow for null.
const vexa_target elf32_littleriscv_vec = VEXA_ELF_VECTOR(
    "elf32-littleriscv", VEXA_ENDIAN_LITTLE, le, 1, 32, riscv_elf_new_file_data,
    riscv_elf_merge_file_private, riscv_elf_howto_by_code, riscv_elf_howto_by_name,
    riscv_elf_relax_input_section, riscv_elf_new_link_table,
    elf_link_add_object_symbols, vexa_elf_final_link, nullptr, riscv_elf32_backend_data);

// Because the RISC-V hooks are shared with the 32-bit vector, they cannot take the class from the
// vector's own functions and have to find it through the handle, for example with
// elf_address_bits, which gives 64 here by way of back_end. File data comes from
// riscv_elf_new_file_data, for core files too, since vexa_elf_new_core_data prepares the object
// format first.
const vexa_target elf64_littleriscv_vec = VEXA_ELF_VECTOR(
    "elf64-littleriscv", VEXA_ENDIAN_LITTLE, le, 1, 64, riscv_elf_new_file_data,
    riscv_elf_merge_file_private, riscv_elf_howto_by_code, riscv_elf_howto_by_name,
    riscv_elf_relax_input_section, riscv_elf_new_link_table,
    elf_link_add_object_symbols, vexa_elf_final_link, nullptr, riscv_elf64_backend_data);

// Can read and write objects but not finish a link: write_link_output is the refusing filler, and
// a lookup of relocations by name is refused as well. The probe rank is 2, against 1 for the
// RISC-V vectors, which keeps this catch-all apart from a vector made for one machine.
// elf64_big_vec is used here before its definition, so it needs its earlier declaration in a
// header.
const vexa_target elf64_little_vec = VEXA_ELF_VECTOR(
    "elf64-little", VEXA_ENDIAN_LITTLE, le, 2, 64, vexa_elf_new_file_data,
    _vexa_default_merge_file_private, _vexa_default_howto_by_code,
    _vexa_unsupported_howto_by_name, _vexa_default_relax_input_section,
    _vexa_default_new_link_table, elf64_generic_enter_symbols, _vexa_unsupported_link_step, &elf64_big_vec,
    elf64_generic_backend);

// Differs from elf64_little_vec only in name, byte order, accessors and twin. The twins point at
// each other, and that has to stay mutual: following the link twice must lead back to the starting
// vector. Both use elf64_generic_backend, so nothing that depends on byte order may be put into
// that table.
const vexa_target elf64_big_vec = VEXA_ELF_VECTOR(
    "elf64-big", VEXA_ENDIAN_BIG, be, 2, 64, vexa_elf_new_file_data,
    _vexa_default_merge_file_private, _vexa_default_howto_by_code,
    _vexa_unsupported_howto_by_name, _vexa_default_relax_input_section,
    _vexa_default_new_link_table, elf64_generic_enter_symbols, _vexa_unsupported_link_step, &elf64_little_vec,
    elf64_generic_backend);

// The 32-bit counterpart of elf64_little_vec. Three arguments carry the class and must agree: the
// 32 for the pasted names, elf32_generic_enter_symbols and elf32_generic_backend. The twin has to
// be of the same class as well, since only the byte order may differ between the two.
const vexa_target elf32_little_vec = VEXA_ELF_VECTOR(
    "elf32-little", VEXA_ENDIAN_LITTLE, le, 2, 32, vexa_elf_new_file_data,
    _vexa_default_merge_file_private, _vexa_default_howto_by_code,
    _vexa_unsupported_howto_by_name, _vexa_default_relax_input_section,
    _vexa_default_new_link_table, elf32_generic_enter_symbols, _vexa_unsupported_link_step, &elf32_big_vec,
    elf32_generic_backend);

// With be as the accessor argument, the bytes 00 00 00 05 read as 5, where the little-endian twin
// would read 0x05000000. ENDIAN and E are separate arguments and nothing checks one against the
// other, so VEXA_ENDIAN_BIG must be paired with be by hand.
const vexa_target elf32_big_vec = VEXA_ELF_VECTOR(
    "elf32-big", VEXA_ENDIAN_BIG, be, 2, 32, vexa_elf_new_file_data,
    _vexa_default_merge_file_private, _vexa_default_howto_by_code,
    _vexa_unsupported_howto_by_name, _vexa_default_relax_input_section,
    _vexa_default_new_link_table, elf32_generic_enter_symbols, _vexa_unsupported_link_step, &elf32_little_vec,
    elf32_generic_backend);

#undef VEXA_ELF_VECTOR
#undef VEXA_ELF_BYTE_ORDER
