// What the DWARF display's own files share: the bounded readers, the number
// texts, the string fetchers and the unit walker's entry points.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include <dwarf/dwarf.h>
#include <elfhelp/elf_bytes.h>

// ---- bounded reads ----

// A field of count bytes at p, never read at or past end: a field cut short
// reads the bytes that remain, one wholly past end reads 0. width is the size
// of the variable that receives it.
uint64_t read_bounded(const uint8_t *p, unsigned count, const uint8_t *end, unsigned width = 8);
int64_t read_bounded_signed(const uint8_t *p, unsigned count, const uint8_t *end, unsigned width = 8);
// The same, moving p forward by count even when fewer bytes were there.
uint64_t read_bounded_advance(const uint8_t *&p, unsigned count, const uint8_t *end, unsigned width = 8);

// Reads a LEB128 number at p (never past end), moves p past it and reports a
// number cut off by end or too large for a variable of width bytes; the site
// (file and line) names which field failed.
uint64_t read_leb_checked(const uint8_t *&p, const uint8_t *end, bool is_signed, unsigned width, const char *file,
                          unsigned line);
#define READ_ULEB(var, p, end) \
  ((var) = static_cast<std::remove_reference_t<decltype(var)>>(read_leb_checked((p), (end), false, sizeof(var), __FILE__, __LINE__)))
#define READ_SLEB(var, p, end) \
  ((var) = static_cast<std::remove_reference_t<decltype(var)>>(read_leb_checked((p), (end), true, sizeof(var), __FILE__, __LINE__)))

// Prints a LEB128 number in decimal (or the warning instead); *length gets
// the bytes it took.
void print_leb128_value(const uint8_t *data, unsigned *length, const uint8_t *end, bool is_signed, const char *file,
                        unsigned line);

// An initial length field: 4 bytes, or 0xffffffff and 8 more. Sets the offset
// size (4 or 8) and the size of the field itself (4 or 12).
uint64_t read_initial_length(const uint8_t *&p, const uint8_t *end, unsigned *offset_size, unsigned *field_size);

// ---- texts ----

// One of 16 rotating buffers: with a byte count the last 2×count hex digits
// of the value; without (0) the value by letter: 'x' hex, 'u' unsigned, 'd'
// signed decimal.
const char *value_text(char letter, uint64_t value, unsigned byte_count);
void print_vma_column(uint64_t value, unsigned byte_count);
void print_view_number(uint64_t value, unsigned byte_count);
const uint8_t *print_byte_block(const uint8_t *data, uint64_t length, const uint8_t *end, char delimiter);
void print_hex_bytes(unsigned printed, const uint8_t *data, uint64_t length);

// "Contents of the %s section[ (loaded from %s)]:\n\n".
void print_section_heading(const dwarf_section_image *section);
// The byte count from p to end, 0 when p is at or past end.
inline uint64_t bytes_left(const uint8_t *p, const uint8_t *end) { return p < end ? static_cast<uint64_t>(end - p) : 0; }

// ---- names ----

const char *tag_name_text(uint64_t tag);
const char *attribute_name_text(uint64_t attribute);
const char *form_name_text(uint64_t form);

struct cu_tu_set;
struct list_table;

// ---- strings ----

// The shown form of a text from the file (a string attribute, a path of a line table, a
// macro), for printing: its control characters as ^X and bytes that form no character
// as <XX>, so no string of a file drives the terminal. At most length bytes, or up to
// its NUL. The text lives until eight more calls.
const char *dwarf_shown(const char *text, size_t length = static_cast<size_t>(-1));

const char *str_at(uint64_t offset);
const char *line_str_at(uint64_t offset);
const char *alt_str_at(uint64_t offset);
// `base`: the unit's DW_AT_str_offsets_base; all-ones for none, when the index counts
// from the first table of the section (or the package set's part).
const char *str_by_index(uint64_t index, const cu_tu_set *set, uint64_t offset_size, bool dwo,
                         uint64_t base = ~uint64_t{0});
int display_string_section(dwarf_section_image *section, void *file);
int display_str_offsets_section(dwarf_section_image *section, void *file);

// ---- units and attributes ----

struct unit_record;

int display_abbrev_section(dwarf_section_image *section, void *file);
int display_info_section(dwarf_section_image *section, void *file);
int display_types_section(dwarf_section_image *section, void *file);
int display_trace_info_section(dwarf_section_image *section, void *file);
void free_abbreviations();
// Frees the unit records and forgets the per-file walk state.
void release_unit_state();

// One unit of a DWO package: its signature and, by DW_SECT code, where its
// contribution to each section lies.
struct cu_tu_set {
  uint8_t signature[8];
  uint64_t section_offsets[8];
  uint64_t section_sizes[8];
};

struct attribute_context {
  uint64_t unit_offset;
  unsigned pointer_size;
  unsigned offset_size;
  unsigned version;
  unit_record *record;
  bool collect;
  dwarf_section_image *section;
  char delimiter;
  int level;
  const cu_tu_set *set;  // the unit's package set, or null
  uint64_t addr_base = 0;  // where the unit's .debug_addr entries start
  // The unit's DW_AT_loclists_base and DW_AT_rnglists_base (all-ones when
  // it names none) and the tables of the two sections, for the display of
  // the list index forms; null tables show the bare index.
  uint64_t loclists_base = ~uint64_t{0};
  uint64_t rnglists_base = ~uint64_t{0};
  // The unit's DW_AT_str_offsets_base (all-ones when it names none): a
  // version 5 string index counts from there, each unit its own part of
  // .debug_str_offsets.
  uint64_t str_offsets_base = ~uint64_t{0};
  const std::vector<list_table> *loclists = nullptr;
  const std::vector<list_table> *rnglists = nullptr;
  // A DW_FORM_data16 value that is a string of 16 bytes (a file's MD5), not a number: shown in
  // the order of the file, as checksum tools print it.
  bool data16_as_bytes = false;
};

// Where a version 5 unit's entries of .debug_addr, .debug_loclists and
// .debug_rnglists start, read ahead from its first DIE: index forms may come
// before the base attributes there.
struct unit_bases {
  uint64_t addr;
  uint64_t loclists;  // all-ones: the unit names none
  uint64_t rnglists;
  uint64_t str_offsets;  // all-ones: the unit names none
};
unit_bases read_unit_bases(const uint8_t *die, const uint8_t *end, unsigned pointer_size, unsigned offset_size,
                           unsigned version);

const uint8_t *show_attribute(uint64_t attribute, uint64_t form, int64_t implicit_const, const uint8_t *section_start,
                              const uint8_t *p, const uint8_t *end, const attribute_context &ctx);

// ---- line programs ----

int display_line_section(dwarf_section_image *section, void *file);
// Forgets the line headers saved for partial sections.
void release_line_state();


// ---- register names ----

// The entries of the current selection; for RISC-V also the highest register
// number the call-frame display accepts.
extern unsigned regnames_count;
// The short form is the name alone; the long form "r%d (%s)"; without a name
// "r%d". The text lives until the next call.
const char *regname(unsigned regno, bool short_form);
// Forgets the selection, so that the next file starts with none.
void clear_register_names();

// ---- location expressions ----

// Prints the operations in [data, data + length) on one line; 1 when one of
// them was DW_OP_fbreg. version -1 means call-frame information.
int show_location_expression(const uint8_t *data, unsigned pointer_size, unsigned offset_size, int version,
                             uint64_t length, uint64_t unit_offset, dwarf_section_image *section);

// A pointer in a DW_EH_PE encoding at p (never read past end); p moves past it.
uint64_t read_encoded_pointer(const uint8_t *&p, unsigned encoding, const dwarf_section_image *section,
                              const uint8_t *end);

// ---- location lists, range lists, address tables ----

// One table of .debug_rnglists or .debug_loclists: where it starts, its
// array of list offsets, where its lists start (after the array) and where
// it ends, all as section offsets.
struct list_table {
  uint64_t start, array, lists, end;
  uint32_t count;
  unsigned offset_size;
};

// The tables of a list section in order, as far as their headers hold; a
// length running past the section ends the table at the section's end and
// the walk there.
std::vector<list_table> read_list_tables(const dwarf_section_image *s);
// The section offset of list INDEX of the table at BASE (the unit's
// DW_AT_rnglists_base or DW_AT_loclists_base; all-ones when it names none,
// for the first table's array); false, after a warning, when there is no
// such entry.
bool list_offset_by_index(const dwarf_section_image *s, const std::vector<list_table> &tables, uint64_t base,
                          uint64_t index, uint64_t unit_offset, uint64_t *offset);

int display_loc_section(dwarf_section_image *section, void *file);
int display_ranges_section(dwarf_section_image *section, void *file);
int display_addr_section(dwarf_section_image *section, void *file);

// ---- call frames ----

int display_frame_section(dwarf_section_image *section, void *file);

// ---- name and address indexes ----

int display_pubnames_section(dwarf_section_image *section, void *file);
int display_pubnames_ext_section(dwarf_section_image *section, void *file);
int display_aranges_section(dwarf_section_image *section, void *file);
int display_names_index_section(dwarf_section_image *section, void *file);
int display_debugger_index_section(dwarf_section_image *section, void *file);
// Lets the next file warn again about pubnames versions.
void release_index_state();

// ---- macro sections ----

int display_macinfo_section(dwarf_section_image *section, void *file);
int display_macro_section(dwarf_section_image *section, void *file);

// ---- separate debug files, DWO objects, package indexes ----

int display_debug_links(dwarf_section_image *section, void *file);
int display_package_index_section(dwarf_section_image *section, void *file);
int load_package_indexes(void *file);
// The package set whose info (types) contribution starts at offset.
const cu_tu_set *find_package_set(bool types, uint64_t offset);
// A DWO attribute of a skeleton unit (0 name, 1 directory, 2 id of 8 bytes) and the offset
// of that unit in .debug_info: a name pairs with the directory and id of its own unit.
void add_dwo_link(int kind, const char *text, const uint8_t *id, uint64_t unit_offset);
void release_separate_state();
