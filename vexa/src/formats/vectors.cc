// The seven target vectors that are not ELF: srec, symbolsrec, verilog,
// tekhex, binary, ihex and plugin. Each slot holds the operation its format
// uses; the link slots take the generic link code, and verilog, which cannot
// take part in a link, its refusing fillers.
#include <vexa/arch.h>
#include <vexa/core-file.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/reloc.h>
#include <vexa/archive/archive.h>
#include <vexa/formats/formats.h>
#include <vexa/formats/plugin.h>
#include <vexa/vexa.h>

namespace {

// ---- The header size of text formats without one of their own ----
// Formats that write no header before the contents answer with a refusal.
int refuse_header_size(vexa *, vexa_link_info *)
{
  // A size of 0 could also be read as an empty header, so the error code is what marks this as a
  // refusal.
  vexa_set_error(VEXA_E_INVALID_OPERATION);
  return 0;
}





// The set_machine slot takes plain numbers.
bool generic_set_machine(vexa *handle, uint32_t arch, uint32_t machine)
{
  // The cast only changes the type; whether the pair is accepted is decided by the generic
  // function, whose answer is passed on. The binary and plugin vectors keep this function, while
  // the other makers install their own.
  return _vexa_generic_set_arch_mach(handle, static_cast<vexa_architecture>(arch), machine);
}

// ---- The common shape ----

constexpr void set_big_endian(vexa_target &t)
{
  // The data and header accessors are set as one group. Getters and putters of one group must
  // agree on the byte order, or a value stored through one slot would come back swapped through
  // another.
  t.data_get_u64 = vexa_get_be64;
  t.data_get_s64 = vexa_get_be_s64;
  t.data_put_64 = vexa_put_be64;
  t.data_get_u32 = vexa_get_be32;
  t.data_get_s32 = vexa_get_be_s32;
  t.data_put_32 = vexa_put_be32;
  t.data_get_u16 = vexa_get_be16;
  t.data_get_s16 = vexa_get_be_s16;
  t.data_put_16 = vexa_put_be16;
  t.header_get_u64 = vexa_get_be64;
  t.header_get_s64 = vexa_get_be_s64;
  t.header_put_64 = vexa_put_be64;
  t.header_get_u32 = vexa_get_be32;
  t.header_get_s32 = vexa_get_be_s32;
  t.header_put_32 = vexa_put_be32;
  t.header_get_u16 = vexa_get_be16;
  t.header_get_s16 = vexa_get_be_s16;
  t.header_put_16 = vexa_put_be16;
}

// Covers exactly the slots that set_big_endian covers, so a call after text_format leaves no
// big-endian accessor behind. A slot added to one of the two functions has to be added to the
// other as well.
constexpr void set_little_endian(vexa_target &t)
{
  t.data_get_u64 = vexa_get_le64;
  t.data_get_s64 = vexa_get_le_s64;
  t.data_put_64 = vexa_put_le64;
  t.data_get_u32 = vexa_get_le32;
  t.data_get_s32 = vexa_get_le_s32;
  t.data_put_32 = vexa_put_le32;
  t.data_get_u16 = vexa_get_le16;
  t.data_get_s16 = vexa_get_le_s16;
  t.data_put_16 = vexa_put_le16;
  t.header_get_u64 = vexa_get_le64;
  t.header_get_s64 = vexa_get_le_s64;
  t.header_put_64 = vexa_put_le64;
  t.header_get_u32 = vexa_get_le32;
  t.header_get_s32 = vexa_get_le_s32;
  t.header_put_32 = vexa_put_le32;
  t.header_get_u16 = vexa_get_le16;
  t.header_get_s16 = vexa_get_le_s16;
  t.header_put_16 = vexa_put_le16;
}

// The slots every text format (srec, symbolsrec, verilog, tekhex, binary,
// ihex) shares; each vector then sets what is its own.
constexpr vexa_target text_format(const char *name, uint32_t flavour, uint32_t object_flags, uint32_t section_flags,
                                  uint8_t rank)
{
  // Starts from an initialised target, so a slot that is not assigned here or in a maker keeps its
  // initial value and not garbage. The makers assign over the result, and the last assignment to a
  // slot wins.
  vexa_target t{};
  t.target_name = name;
  t.file_flavour = flavour;
  // The formats declare no byte order, yet the accessor slots must still be callable; they get the
  // big-endian set below.
  t.data_endian = VEXA_ENDIAN_NONE;
  t.header_endian = VEXA_ENDIAN_NONE;
  t.allowed_object_flags = object_flags;
  t.allowed_section_flags = section_flags;
  t.symbol_prefix_char = 0;
  t.archive_name_pad = ' ';
  // The name field in the member header of a Unix archive is 16 characters wide, and with a space
  // as padding a name may use all of them.
  t.archive_name_max = 16;
  t.probe_rank = rank;
  set_big_endian(t);

  // Refuses every operation for all four file formats first, then puts the archive functions in
  // below. The order matters: run after those two assignments, the loop would wipe them out. A
  // maker therefore names only the formats it supports, and a probe it does not set answers that
  // the file is not of this format.
  for (int f = 0; f < 4; f++) {
    t.probe_format[f] = _vexa_not_this_format;
    t.prepare_format[f] = _vexa_unsupported_operation;
    t.write_file[f] = _vexa_unsupported_operation;
  }
  // With these two slots a vector can create archives although it does not recognise them, since
  // the archive probe keeps its refusal. The verilog and binary makers take both back, and only
  // the plugin maker adds an archive probe.
  t.prepare_format[VEXA_FORMAT_ARCHIVE] = _vexa_archive_prepare;
  t.write_file[VEXA_FORMAT_ARCHIVE] = _vexa_archive_write;

  // No maker replaces this slot, so a handle of any of the seven vectors is closed through the
  // archive teardown, whether or not it is an archive.
  t.on_close = _vexa_archive_teardown;
  t.drop_cached_data = _vexa_trivial_success;
  t.on_new_section = _vexa_section_symbol_setup;
  // The verilog and plugin vectors keep this default; the makers of the formats that read section
  // contents themselves replace it.
  t.read_section_bytes = _vexa_default_read_section_bytes;
  t.read_section_window = _vexa_generic_get_section_contents_in_window;

  t.copy_file_private = _vexa_default_copy_file_private;
  t.merge_file_private = _vexa_default_merge_file_private;
  t.init_section_private = _vexa_default_init_section_private;
  t.copy_section_private = _vexa_default_copy_section_private;
  t.copy_symbol_private = _vexa_default_copy_symbol_private;
  // The header slot shares its function with copy_file_private but is set separately: a maker that
  // replaces one of them, as make_plugin does, leaves the other unchanged.
  t.copy_header_private = _vexa_default_copy_file_private;
  t.set_file_private_flags = _vexa_default_set_file_private_flags;
  t.print_file_private = _vexa_default_print_file_private;

  // The four core file slots are replaced together by make_plugin and by no other maker.
  t.core_command = _vexa_unsupported_core_command;
  t.core_signal = _vexa_unsupported_core_signal;
  t.core_matches_program = _vexa_unsupported_core_matches_program;
  t.core_process_id = _vexa_unsupported_core_process_id;

  // Of the archive slots from here to touch_archive_index, only member_stat starts with an archive
  // function. The plugin maker replaces the other ten, and the remaining vectors keep these
  // fillers.
  t.read_archive_index = _vexa_unsupported_operation;
  t.read_long_names = _vexa_unsupported_operation;
  t.build_long_names = _vexa_empty_build_long_names;
  t.fit_member_name = _vexa_empty_fit_member_name;
  t.write_archive_index = _vexa_empty_write_archive_index;
  t.read_member_header = _vexa_unsupported_null_result;
  t.write_member_header = _vexa_unsupported_write_member_header;
  t.next_member = _vexa_unsupported_next_member;
  t.member_at_index = _vexa_unsupported_member_at_index;
  t.member_stat = _vexa_archive_member_stat;
  t.touch_archive_index = _vexa_unsupported_operation;

  // The size slot and the reading slot describe the same table, so a format with symbols of its
  // own has to replace both; srec_like, make_tekhex, make_binary and make_plugin do.
  t.symbol_table_bytes = _vexa_empty_symbol_table_bytes;
  t.read_symbol_table = _vexa_empty_read_symbols;
  t.new_symbol = _vexa_default_new_symbol;
  t.show_symbol = _vexa_empty_show_symbol;
  t.describe_symbol = _vexa_empty_describe_symbol;
  t.symbol_version_text = _vexa_unsupported_symbol_version_text;
  t.local_label_test = _vexa_default_local_label_test;
  t.special_symbol_test = _vexa_default_special_symbol_test;
  t.symbol_line_info = _vexa_unsupported_symbol_line_info;
  t.locate_source_line = _vexa_unsupported_locate_source_line;
  t.locate_symbol_line = _vexa_unsupported_locate_symbol_line;
  t.locate_inline_caller = _vexa_unsupported_locate_inline_caller;
  t.new_debug_symbol = _vexa_unsupported_new_debug_symbol;
  // The two compact symbol slots form a pair as well; verilog and ihex swap both for refusals.
  t.read_compact_symbols = _vexa_default_read_compact_symbols;
  t.expand_compact_symbol = _vexa_default_expand_compact_symbol;

  // No maker touches the relocation slots, so all seven vectors share these functions and a change
  // here reaches each of them.
  t.reloc_table_bytes = _vexa_empty_reloc_table_bytes;
  t.read_relocs = _vexa_empty_read_relocs;
  t.attach_relocs = _vexa_empty_attach_relocs;
  t.howto_by_code = _vexa_unsupported_howto_by_code;
  t.howto_by_name = _vexa_unsupported_howto_by_name;
  t.set_machine = generic_set_machine;

  t.write_section_bytes = _vexa_default_write_section_bytes;

  t.header_size = refuse_header_size;
  // From here to define_section_bounds the slots belong to the linker. Only make_verilog replaces
  // any of them; the other vectors link through the generic code.
  t.relocated_section_bytes = _vexa_default_relocated_section_bytes;
  t.relax_input_section = _vexa_default_relax_input_section;
  t.new_link_table = _vexa_default_new_link_table;
  t.enter_symbols = _vexa_default_enter_symbols;
  t.take_symbols_only = _vexa_default_take_symbols_only;
  t.copy_symbol_kind = _vexa_default_copy_symbol_kind;
  t.write_link_output = _vexa_default_write_link_output;
  t.may_split_section = _vexa_default_may_split_section;
  t.scan_relocs = _vexa_default_scan_relocs;
  t.drop_unused_sections = _vexa_default_drop_unused_sections;
  t.match_section_flags = _vexa_default_match_section_flags;
  t.merge_duplicates = _vexa_default_merge_duplicates;
  t.is_group_member = _vexa_default_is_group_member;
  t.group_signature = _vexa_default_group_signature;
  t.drop_group = _vexa_default_drop_group;
  t.dedupe_section = _vexa_default_dedupe_section;
  t.allocate_common = _vexa_default_allocate_common;
  t.localize_symbol = _vexa_default_localize_symbol;
  t.define_section_bounds = _vexa_default_define_section_bounds;

  t.dynamic_symtab_bytes = _vexa_unsupported_count;
  t.read_dynamic_symbols = _vexa_empty_read_symbols;
  t.make_synthetic_symbols = _vexa_unsupported_make_synthetic_symbols;
  t.dynamic_reloc_bytes = _vexa_unsupported_count;
  t.read_dynamic_relocs = _vexa_unsupported_read_dynamic_relocs;

  // Both pointers stay null in all seven vectors, so code that follows either one has to test it
  // first.
  t.opposite_endian_twin = nullptr;
  t.back_end = nullptr;
  return t;
}

// S-record and symbol S-record differ only in the object probe and writer.
constexpr vexa_target srec_like(const char *name, vexa_probe_cleanup (*probe)(vexa *), bool (*writer)(vexa *))
{
  // Both S-record vectors get the same flavour, so a test of the flavour alone cannot tell them
  // apart. They also share the functions for reading, symbols and section writes, which means that
  // either probe must leave the handle in the state those functions expect.
  vexa_target t = text_format(name, VEXA_FLAVOUR_SREC, 0x1bf, 0x177, 0);
  t.probe_format[VEXA_FORMAT_OBJECT] = probe;
  t.prepare_format[VEXA_FORMAT_OBJECT] = srec_prepare_object;
  t.write_file[VEXA_FORMAT_OBJECT] = writer;
  t.read_section_bytes = srec_read_section_bytes;
  t.symbol_table_bytes = srec_symbol_table_bytes;
  t.read_symbol_table = srec_read_symbol_table;
  t.show_symbol = srec_show_symbol;
  t.describe_symbol = srec_describe_symbol;
  t.set_machine = srec_set_machine;
  t.write_section_bytes = srec_write_section_bytes;
  t.header_size = srec_header_size;
  return t;
}

// Takes the shared slots and then withdraws most of them. It sets no probe, so all four probe
// slots keep answering that the file is not of this format, and the vector serves for output only.
constexpr vexa_target make_verilog()
{
  vexa_target t = text_format("verilog", VEXA_FLAVOUR_VERILOG, 0x1bf, 0x177, 0);
  // This call creates the chunk list that verilog_write_section_bytes fills and verilog_write_file
  // prints, so the three functions have to be replaced together.
  t.prepare_format[VEXA_FORMAT_OBJECT] = verilog_prepare_object;
  t.prepare_format[VEXA_FORMAT_ARCHIVE] = _vexa_unsupported_operation;
  t.write_file[VEXA_FORMAT_OBJECT] = verilog_write_file;
  t.write_file[VEXA_FORMAT_ARCHIVE] = _vexa_unsupported_operation;
  // Unlike the shared filler, this one refuses the request for a size instead of reporting an
  // empty table.
  t.symbol_table_bytes = _vexa_unsupported_count;
  t.read_symbol_table = _vexa_empty_read_symbols;
  t.local_label_test = _vexa_never_local_label;
  t.read_compact_symbols = _vexa_unsupported_read_compact_symbols;
  t.expand_compact_symbol = _vexa_unsupported_expand_compact_symbol;
  t.set_machine = verilog_set_machine;
  t.write_section_bytes = verilog_write_section_bytes;
  // The vector cannot take part in a link.
  t.header_size = _vexa_linkless_header_size;
  // Nearly all link slots change here; scan_relocs and localize_symbol keep the functions that
  // text_format gave them.
  t.relocated_section_bytes = _vexa_linkless_relocated_section_bytes;
  t.relax_input_section = _vexa_linkless_relax_input_section;
  t.new_link_table = _vexa_linkless_new_link_table;
  // This refusal also fills write_link_output, drop_unused_sections and merge_duplicates, so those
  // four slots must keep the same function type.
  t.enter_symbols = _vexa_unsupported_link_step;
  t.take_symbols_only = _vexa_linkless_take_symbols_only;
  t.copy_symbol_kind = _vexa_linkless_copy_symbol_kind;
  t.write_link_output = _vexa_unsupported_link_step;
  t.may_split_section = _vexa_linkless_may_split_section;
  t.drop_unused_sections = _vexa_unsupported_link_step;
  t.match_section_flags = _vexa_linkless_match_section_flags;
  t.merge_duplicates = _vexa_unsupported_link_step;
  t.is_group_member = _vexa_linkless_is_group_member;
  t.group_signature = _vexa_linkless_group_signature;
  t.drop_group = _vexa_linkless_drop_group;
  t.dedupe_section = _vexa_linkless_dedupe_section;
  t.allocate_common = _vexa_linkless_allocate_common;
  t.define_section_bounds = _vexa_linkless_define_section_bounds;
  return t;
}

// Keeps the shared archive preparation and writing, and adds a full set of object functions. It is
// one of two makers that replace new_symbol, so a symbol for such a handle has to be made through
// the slot and not by calling the default function.
constexpr vexa_target make_tekhex()
{
  vexa_target t = text_format("tekhex", VEXA_FLAVOUR_TEKHEX, 0x1bf, 0x177, 0);
  t.probe_format[VEXA_FORMAT_OBJECT] = tekhex_probe;
  t.prepare_format[VEXA_FORMAT_OBJECT] = tekhex_prepare_object;
  t.write_file[VEXA_FORMAT_OBJECT] = tekhex_write_object_contents;
  t.read_section_bytes = tekhex_read_section_bytes;
  t.symbol_table_bytes = tekhex_symbol_table_bytes;
  t.read_symbol_table = tekhex_read_symbol_table;
  t.new_symbol = tekhex_new_symbol;
  t.show_symbol = tekhex_show_symbol;
  t.describe_symbol = tekhex_describe_symbol;
  t.set_machine = tekhex_set_machine;
  t.write_section_bytes = tekhex_write_section_bytes;
  t.header_size = tekhex_header_size;
  return t;
}

// The section mask 0x17b differs from the usual 0x177 in two bits: it has 0x8 and lacks 0x4. The
// rank of 255 is shared with the plugin vector; the other five use 0.
constexpr vexa_target make_binary()
{
  vexa_target t = text_format("binary", VEXA_FLAVOUR_UNKNOWN, 0x2, 0x17b, 255);
  t.probe_format[VEXA_FORMAT_OBJECT] = binary_probe;
  t.prepare_format[VEXA_FORMAT_OBJECT] = binary_prepare_object;
  t.prepare_format[VEXA_FORMAT_ARCHIVE] = _vexa_unsupported_operation;
  // Nothing is left to do when the object is finished, so the contents must already have gone out
  // through binary_write_section_bytes. This is the reverse of verilog, where section writes are
  // only collected and the file is produced at this step.
  t.write_file[VEXA_FORMAT_OBJECT] = _vexa_trivial_success;
  t.write_file[VEXA_FORMAT_ARCHIVE] = _vexa_unsupported_operation;
  t.read_section_bytes = binary_read_section_bytes;
  t.symbol_table_bytes = binary_symbol_table_bytes;
  t.read_symbol_table = binary_read_symbol_table;
  t.describe_symbol = binary_describe_symbol;
  t.write_section_bytes = binary_write_section_bytes;
  t.header_size = binary_header_size;
  return t;
}

// Allows no object flags at all. The section mask 0x103 is a subset of the 0x177 used by srec,
// without the bits 0x74.
constexpr vexa_target make_ihex()
{
  vexa_target t = text_format("ihex", VEXA_FLAVOUR_IHEX, 0, 0x103, 0);
  t.probe_format[VEXA_FORMAT_OBJECT] = ihex_probe;
  t.prepare_format[VEXA_FORMAT_OBJECT] = ihex_prepare_object;
  t.write_file[VEXA_FORMAT_OBJECT] = ihex_write_file;
  t.read_section_bytes = ihex_read_section;
  t.symbol_table_bytes = _vexa_empty_symbol_table_bytes;
  t.read_symbol_table = _vexa_empty_read_symbols;
  t.local_label_test = _vexa_never_local_label;
  t.read_compact_symbols = _vexa_unsupported_read_compact_symbols;
  t.expand_compact_symbol = _vexa_unsupported_expand_compact_symbol;
  t.set_machine = ihex_set_machine;
  t.write_section_bytes = ihex_write_section_bytes;
  t.header_size = ihex_header_size;
  return t;
}

// Starts from the text defaults although it is declared little-endian, and overrides what does not
// fit. Object preparation and writing keep their refusals, so the vector recognises objects but
// does not create them.
constexpr vexa_target make_plugin()
{
  vexa_target t = text_format("plugin", VEXA_FLAVOUR_UNKNOWN, 0x1ff, 0x177, 255);
  t.data_endian = VEXA_ENDIAN_LITTLE;
  t.header_endian = VEXA_ENDIAN_LITTLE;
  t.archive_name_pad = '/';
  // In System V style archives a '/' ends the member name and takes one of the 16 characters,
  // which leaves 15 for the name.
  t.archive_name_max = 15;
  // Has to come after text_format, which installs the big-endian accessors; the two endian fields
  // above do not change the accessor slots.
  set_little_endian(t);
  t.probe_format[VEXA_FORMAT_OBJECT] = _vexa_plugin_probe;
  t.probe_format[VEXA_FORMAT_ARCHIVE] = _vexa_archive_probe;
  t.copy_file_private = _vexa_plugin_copy_file_private;
  t.copy_section_private = _vexa_plugin_copy_section_private;
  t.copy_symbol_private = _vexa_plugin_copy_symbol_private;
  t.print_file_private = _vexa_plugin_print_file_private;
  t.core_command = _vexa_plugin_core_command;
  t.core_signal = _vexa_plugin_core_signal;
  t.core_matches_program = _vexa_default_core_matches_program;
  t.core_process_id = _vexa_plugin_core_process_id;
  t.read_archive_index = _vexa_archive_read_index;
  t.read_long_names = _vexa_archive_read_long_names;
  t.build_long_names = _vexa_archive_build_long_names;
  // Names are not cut to the 15 characters, so longer ones depend on the long name table that the
  // slot above builds.
  t.fit_member_name = vexa_dont_truncate_arname;
  t.write_archive_index = _vexa_archive_write_index;
  t.read_member_header = _vexa_archive_read_member_header;
  t.write_member_header = _vexa_archive_write_member_header;
  t.next_member = _vexa_archive_next_member;
  t.member_at_index = _vexa_archive_member_at_index;
  t.touch_archive_index = _vexa_trivial_success;
  t.symbol_table_bytes = _vexa_plugin_symbol_table_bytes;
  t.read_symbol_table = _vexa_plugin_read_symbol_table;
  t.new_symbol = _vexa_plugin_new_symbol;
  t.show_symbol = _vexa_plugin_show_symbol;
  t.describe_symbol = _vexa_plugin_describe_symbol;
  t.local_label_test = _vexa_never_local_label;
  t.header_size = _vexa_plugin_header_size;
  return t;
}

}  // namespace

// constinit makes the compiler reject a vector that needs code at startup, so other static
// initialisers can use these tables at once. The makers must therefore stay constexpr and store
// only constants, such as function addresses.
constinit const vexa_target vexa_srec_vec = srec_like("srec", srec_probe, srec_write_file);
constinit const vexa_target vexa_symbolsrec_vec = srec_like("symbolsrec", symbolsrec_probe, symbolsrec_write_file);
constinit const vexa_target vexa_verilog_vec = make_verilog();
constinit const vexa_target vexa_tekhex_vec = make_tekhex();
constinit const vexa_target vexa_binary_vec = make_binary();
constinit const vexa_target vexa_ihex_vec = make_ihex();
constinit const vexa_target vexa_plugin_vec = make_plugin();

// Compares addresses and not contents: a copy of the plugin vector answers false, and so does a
// null pointer.
bool vexa_is_plugin_target(const vexa_target *vector) { return vector == &vexa_plugin_vec; }
