// Records of the DWARF line lookup shared by its files: debug files and their
// section buffers, units, abbreviations, line tables, functions and
// variables, and the per-handle lookup state. All of it is owned by the state
// and freed when the handle closes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <vexa/dwarf/lookup.h>

namespace dwarf_internal {

// Name-table indexes the lookup reads.
enum : int {
  DWS_ABBREV = 0,
  DWS_INFO = 3,
  DWS_INFO_ALT = 4,
  DWS_LINE = 5,
  DWS_RANGES = 11,
  DWS_STR = 14,
  DWS_STR_ALT = 15,
  DWS_LINE_STR = 16,
  DWS_RNGLISTS = 24,
  DWS_STR_OFFSETS = 25,
  DWS_ADDR = 26,
};

// Forms and attributes the lookup knows.
enum : uint32_t {
  DW_FORM_addr = 0x01, DW_FORM_block2 = 0x03, DW_FORM_block4 = 0x04, DW_FORM_data2 = 0x05,
  DW_FORM_data4 = 0x06, DW_FORM_data8 = 0x07, DW_FORM_string = 0x08, DW_FORM_block = 0x09,
  DW_FORM_block1 = 0x0a, DW_FORM_data1 = 0x0b, DW_FORM_flag = 0x0c, DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e, DW_FORM_udata = 0x0f, DW_FORM_ref_addr = 0x10, DW_FORM_ref1 = 0x11,
  DW_FORM_ref2 = 0x12, DW_FORM_ref4 = 0x13, DW_FORM_ref8 = 0x14, DW_FORM_ref_udata = 0x15,
  DW_FORM_indirect = 0x16, DW_FORM_sec_offset = 0x17, DW_FORM_exprloc = 0x18,
  DW_FORM_flag_present = 0x19, DW_FORM_data16 = 0x1e, DW_FORM_line_strp = 0x1f,
  DW_FORM_ref_sig8 = 0x20, DW_FORM_implicit_const = 0x21, DW_FORM_rnglistx = 0x23,
  DW_FORM_strx = 0x1a, DW_FORM_addrx = 0x1b, DW_FORM_loclistx = 0x22, DW_FORM_strx1 = 0x25,
  DW_FORM_strx2 = 0x26, DW_FORM_strx3 = 0x27, DW_FORM_strx4 = 0x28, DW_FORM_addrx1 = 0x29,
  DW_FORM_addrx2 = 0x2a, DW_FORM_addrx3 = 0x2b, DW_FORM_addrx4 = 0x2c, DW_FORM_GNU_addr_index = 0x1f01,
  DW_FORM_GNU_str_index = 0x1f02, DW_FORM_GNU_ref_alt = 0x1f20, DW_FORM_GNU_strp_alt = 0x1f21,
};
enum : uint32_t {
  DW_AT_location = 0x02, DW_AT_name = 0x03, DW_AT_stmt_list = 0x10, DW_AT_low_pc = 0x11,
  DW_AT_high_pc = 0x12, DW_AT_language = 0x13, DW_AT_comp_dir = 0x1b, DW_AT_abstract_origin = 0x31,
  DW_AT_decl_file = 0x3a, DW_AT_decl_line = 0x3b, DW_AT_external = 0x3f, DW_AT_specification = 0x47,
  DW_AT_ranges = 0x55, DW_AT_call_file = 0x58, DW_AT_call_line = 0x59, DW_AT_linkage_name = 0x6e,
  DW_AT_str_offsets_base = 0x72, DW_AT_addr_base = 0x73, DW_AT_rnglists_base = 0x74,
  DW_AT_loclists_base = 0x8c, DW_AT_MIPS_linkage_name = 0x2007, DW_AT_GNU_addr_base = 0x2133,
};
enum : uint32_t {
  DW_TAG_entry_point = 0x03, DW_TAG_compile_unit = 0x11, DW_TAG_inlined_subroutine = 0x1d,
  DW_TAG_subprogram = 0x2e, DW_TAG_variable = 0x34,
};

struct dwarf_debug_file;
struct dwarf_unit;
struct line_table;

// One section read whole, with a NUL stored after its data.
struct section_buffer {
  std::unique_ptr<uint8_t[]> data;
  uint64_t size = 0;
  bool loaded = false;
  bool failed = false;  // a table section that could not be read: said once
};

struct dwarf_attr_spec {
  uint64_t name;
  uint64_t form;
  int64_t implicit_const;
};

struct dwarf_abbrev {
  uint64_t number;
  uint64_t tag;
  bool has_children;
  std::vector<dwarf_attr_spec> attrs;
};

// An abbreviation table: constant-time by number.
struct dwarf_abbrev_table {
  std::unordered_map<uint64_t, dwarf_abbrev> by_number;
  const dwarf_abbrev *find(uint64_t number) const {
    auto it = by_number.find(number);
    return it == by_number.end() ? nullptr : &it->second;
  }
};

struct dwarf_block {
  uint64_t size;
  const uint8_t *data;
};

struct dwarf_attr_value {
  uint64_t name;
  uint64_t form;
  uint64_t value;        // numbers
  const char *text;      // string forms
  dwarf_block block;     // block forms
};

// A range list: [low, high) ranges; adjacent ranges added one after the other
// join. Containment is answered from a sorted, merged copy made on demand.
class dwarf_range_list {
 public:
  bool empty() const { return ranges_.empty(); }
  // False only on exhaustion (never here: the standard containers end the
  // program's work through their own errors).
  void add(uint64_t low, uint64_t high);
  bool contains(uint64_t address) const;
  const std::vector<std::pair<uint64_t, uint64_t>> &ranges() const { return ranges_; }
  uint64_t first_low() const { return ranges_.empty() ? 0 : ranges_.front().first; }

 private:
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
  std::unordered_map<uint64_t, size_t> by_high_, by_low_;
  mutable std::vector<std::pair<uint64_t, uint64_t>> merged_;
  mutable bool merged_valid_ = false;
};

// Intervals searched by stabbing: every interval containing an address, in
// time proportional to the answers (a balanced tree over the intervals sorted
// by start, each node knowing the largest end below it).
struct stab_interval {
  uint64_t low, high;
  uint32_t id;
};
class static_interval_tree {
 public:
  void build(std::vector<stab_interval> intervals);
  size_t size() const { return items_.size(); }
  template <class F>
  void stab(uint64_t address, F &&f) const { stab_range(0, items_.size(), address, f); }
  const std::vector<stab_interval> &items() const { return items_; }

 private:
  template <class F>
  void stab_range(size_t lo, size_t hi, uint64_t address, F &f) const {
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (max_high_[mid] <= address) return;
      stab_range(lo, mid, address, f);
      if (items_[mid].low > address) return;
      if (address < items_[mid].high) f(items_[mid]);
      lo = mid + 1;
    }
  }
  void fill_max(size_t lo, size_t hi);
  std::vector<stab_interval> items_;
  std::vector<uint64_t> max_high_;
};
// The same for intervals that keep arriving: levels of static trees of
// doubling size, merged as they fill.
class growing_interval_index {
 public:
  void insert(stab_interval interval);
  template <class F>
  void stab(uint64_t address, F &&f) const {
    for (const auto &level : levels_) level.stab(address, f);
  }

 private:
  std::vector<static_interval_tree> levels_;
};

struct line_file_entry {
  const char *name;
  uint64_t dir;
  uint64_t time;
  uint64_t size;
};

struct line_row {
  uint64_t address;
  const char *file;  // none when absent or empty
  uint32_t line;
  uint32_t column;
  uint32_t discriminator;
  uint32_t order;    // arrival, for equal addresses: the later first
  uint8_t op_index;
  uint8_t end_sequence;
};

struct line_sequence {
  uint64_t low;
  std::vector<line_row> rows;  // in arrival order until sorted
  size_t top;                  // the row with the highest position: normally the end row
  uint32_t position;           // sort position
  bool sorted;
  const line_row &last() const { return rows[top]; }
};

struct line_table {
  vexa *handle = nullptr;
  const char *comp_dir = nullptr;
  std::vector<const char *> dirs;
  std::vector<line_file_entry> files;
  std::vector<line_sequence> sequences;
  uint16_t version = 0;
  std::unordered_map<uint64_t, const char *> names;  // full names by file number
  std::deque<std::string> strings;
  const char *keep(std::string s) {
    strings.push_back(std::move(s));
    return strings.back().c_str();
  }
};

struct dwarf_function {
  dwarf_function *caller;
  const char *caller_file;
  const char *file;
  int32_t caller_line;
  int32_t line;
  uint32_t tag;
  bool is_linkage;
  const char *name;
  dwarf_range_list ranges;
  vexa_section *section;
  uint32_t index;
  uint64_t low() const;
  uint64_t high() const;
};

struct dwarf_variable {
  uint64_t die_offset;
  const char *file;
  int32_t line;
  uint32_t tag;
  const char *name;
  uint64_t address;
  vexa_section *section;
  bool stack;
};

struct dwarf_unit {
  uint32_t id;  // read order within its debug file
  vexa *handle;
  dwarf_debug_file *file;
  dwarf_lookup_state *state;
  dwarf_range_list ranges;
  const char *name = nullptr;
  const dwarf_abbrev_table *abbrevs = nullptr;
  int32_t language = 0;
  bool error = false;
  const char *comp_dir = nullptr;
  bool has_stmt_list = false;
  uint64_t stmt_list = 0;
  const uint8_t *start = nullptr;
  const uint8_t *first_child = nullptr;
  const uint8_t *end = nullptr;
  line_table *lines = nullptr;
  bool lines_tried = false;   // the line program was decoded (or failed)
  bool scanned = false;       // the DIE tree was scanned
  std::deque<dwarf_function> functions;  // DIE order
  bool lookup_built = false;
  static_interval_tree function_lookup;
  std::deque<dwarf_variable> variables;
  std::unordered_map<uint64_t, size_t> variable_by_offset;
  uint16_t version = 0;
  uint8_t addr_size = 0;
  uint8_t offset_size = 0;
  uint64_t base_address = 0;
  // The unit's contributions to the tables that DW_FORM_strx, DW_FORM_addrx
  // and DW_FORM_rnglistx index, from its root DIE. Until that DIE is read
  // whole, index forms keep their index and are resolved afterwards, since
  // producers put the base attributes after the names that need them.
  uint64_t str_offsets_base = 0;
  uint64_t addr_base = 0;
  uint64_t rnglists_base = 0;
  bool bases_known = false;
  bool indexed = false;
  bool bad_file_reported = false;
  std::deque<std::string> strings;
  const char *keep(std::string s) {
    strings.push_back(std::move(s));
    return strings.back().c_str();
  }
  uint64_t offset_in_info() const;
};

struct dwarf_debug_file {
  dwarf_lookup_state *state = nullptr;
  vexa *handle = nullptr;
  vexa_symbol **symbols = nullptr;
  const uint8_t *info_ptr = nullptr;  // null: no usable DWARF
  std::unique_ptr<uint8_t[]> info;
  uint64_t info_size = 0;
  section_buffer abbrev, line, str, line_str, ranges, rnglists, str_offsets, addr;
  std::vector<std::unique_ptr<dwarf_unit>> units;  // read order, so by start offset too
  std::unique_ptr<line_table> table0;
  std::vector<std::unique_ptr<line_table>> tables;
  std::unordered_map<uint64_t, std::unique_ptr<dwarf_abbrev_table>> abbrev_cache;
  uint64_t abbrev_bytes_parsed = 0;    // over all tables, against overlapping offsets
  growing_interval_index unit_index;   // unit ranges by address
  std::vector<uint32_t> rangeless;     // units always asked
  const uint8_t *info_end() const { return info.get() + info_size; }
};

struct dwarf_adjusted_section {
  vexa_section *section;
  uint64_t address;
};

struct name_index_node {
  void *record;
  dwarf_unit *unit;
};

}  // namespace dwarf_internal

struct dwarf_lookup_state {
  const dwarf_debug_section *names = nullptr;
  dwarf_internal::dwarf_debug_file main;
  std::unique_ptr<dwarf_internal::dwarf_debug_file> alt;
  bool alt_tried = false;
  vexa *owner = nullptr;
  dwarf_internal::dwarf_function *inliner_chain = nullptr;
  std::vector<uint64_t> saved_addresses;
  int32_t adjusted_count = 0;  // 0 not computed, -1 nothing to adjust
  std::vector<dwarf_internal::dwarf_adjusted_section> adjusted;
  std::unordered_map<const vexa_section *, uint64_t> provisional;  // placed section -> address
  int32_t symbol_queries = 0;
  std::unordered_map<std::string, std::vector<dwarf_internal::name_index_node>> function_index,
      variable_index;
  size_t indexed_units = 0;
  int32_t index_status = 0;  // 0 off, 1 on, 2 disabled
  bool close_separate = false;
  bool usable = false;       // a DWARF info section was found
  // Section pairing between the owner and a separate debug file.
  std::unordered_map<const vexa_section *, vexa_section *> debug_twin;
  // The symbol-at-offset search of data sections.
  vexa_symbol **symbol_map_source = nullptr;
  std::unordered_map<const vexa_section *, std::unordered_map<uint64_t, vexa_symbol *>> symbol_at;
  std::deque<std::string> strings;
};

namespace dwarf_internal {

// Units, abbreviations and attribute values.
bool read_section(dwarf_debug_file *file, const dwarf_debug_section *names, int index,
                  uint64_t offset, section_buffer *buffer);
vexa_section *find_info_section(vexa *handle, const dwarf_debug_section *names, vexa_section *after);
uint64_t read_address(dwarf_unit *unit, const uint8_t *p, const uint8_t *end, bool *ok);
const uint8_t *read_attribute_value(dwarf_attr_value *out, uint64_t form, int64_t implicit_const,
                                    dwarf_unit *unit, const uint8_t *p, const uint8_t *end);
bool is_string_form(uint64_t form);
// DW_FORM_addr and the forms indexing .debug_addr: a DW_AT_high_pc in any
// other form is an offset from DW_AT_low_pc.
bool is_address_form(uint64_t form);
// Gives an attribute read before its unit's bases were known its text or
// address.
void resolve_indexed_value(dwarf_unit *unit, dwarf_attr_value *attr);
dwarf_unit *read_next_unit(dwarf_lookup_state *state, dwarf_debug_file *file);
void add_unit_range(dwarf_unit *unit, uint64_t low, uint64_t high);
bool read_range_list(dwarf_unit *unit, dwarf_range_list *list, uint64_t offset, uint64_t form);
dwarf_debug_file *open_alt_file(dwarf_lookup_state *state, dwarf_unit *unit);
// The unit of this debug file whose bytes hold info offset OFFSET, or none.
dwarf_unit *unit_at_info_offset(dwarf_debug_file *file, uint64_t offset);
uint64_t get_u(const dwarf_unit *unit, const uint8_t *p, unsigned size);
// A number of 1, 2, 4 or 8 bytes in the handle's data byte order.
uint64_t get_n(const vexa *handle, const uint8_t *p, unsigned size);
// A fixed-size number: 0 when it does not fit; the cursor moves by its size
// (never past the end).
uint64_t take_n(const vexa *handle, const uint8_t *&p, const uint8_t *end, unsigned size);
uint64_t take_leb(vexa *handle, const uint8_t *&p, const uint8_t *end, bool sign);
// One "DWARF error: " message and VEXA_E_BAD_VALUE.
void bad_value(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Line programs and the DIE scan.
bool unit_load_lines(dwarf_unit *unit);
bool unit_decode_line_table(dwarf_unit *unit);
const char *file_name(dwarf_unit *unit, line_table *table, uint64_t number);
void sort_sequence_rows(line_sequence *seq);

// Lookups.
// Gives the placed sections of a relocatable object their provisional
// addresses while DWARF sections are read (relocations against them resolve
// to those), and puts the old addresses back when it dies.
class placement_guard {
 public:
  explicit placement_guard(dwarf_lookup_state *state);
  ~placement_guard();
  placement_guard(const placement_guard &) = delete;
  placement_guard &operator=(const placement_guard &) = delete;

 private:
  std::vector<std::pair<vexa_section *, uint64_t>> saved_;
};
bool find_abstract_instance(dwarf_unit *unit, const dwarf_attr_value *attr, int depth,
                            const char **name, bool *is_linkage, const char **file, int32_t *line);
bool language_is_unmangled(int32_t language);

}  // namespace dwarf_internal
