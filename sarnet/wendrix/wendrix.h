// wendrix and strip: the settings the command line fills, the section and
// symbol rules, and the routines of the copy passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <ostrum/outputs.h>
#include <vexa/types.h>

struct vexa_arch_info;

// How much stripping the options asked for.
enum strip_level : int {
  STRIP_UNSET = 0,
  STRIP_NONE,
  STRIP_DEBUG,
  STRIP_UNNEEDED,
  STRIP_ONLY_KEEP_DEBUG,
  STRIP_DWO,
  STRIP_EXTRACT_DWO,
  STRIP_ALL,
};

// Which local symbols -x and -X discard.
enum local_discard : int {
  LOCALS_UNSET = 0,
  LOCALS_COMPILER_GENERATED,
  LOCALS_ALL,
};

// Context bits of a section rule.
enum section_rule_context : uint32_t {
  RULE_REMOVE = 0x1,
  RULE_COPY = 0x2,
  RULE_KEEP = 0x4,
  RULE_SET_VMA = 0x8,
  RULE_ALTER_VMA = 0x10,
  RULE_SET_LMA = 0x20,
  RULE_ALTER_LMA = 0x40,
  RULE_SET_FLAGS = 0x80,
  RULE_REMOVE_RELOCS = 0x100,
  RULE_SET_ALIGNMENT = 0x200,
};

// One rule per distinct pattern text, newest first.
struct section_rule {
  section_rule *next;
  const char *pattern;
  bool used;
  uint32_t context;
  uint64_t vma_value;
  uint64_t lma_value;
  // The value of an alter rule takes away (it is kept as its two's complement).
  bool vma_subtracts;
  bool lma_subtracts;
  uint32_t flags;
  uint32_t alignment_power;
};

struct section_rename_rule {
  section_rename_rule *next;
  const char *old_name;
  const char *new_name;
  uint32_t flags;  // all ones: keep the section's own flags
};

// An added, updated or dumped section (three lists, newest first).
struct added_section {
  added_section *next;
  const char *name;
  const char *file_name;
  uint64_t size;
  uint8_t *contents;
  vexa_section *section;
  // A dumped section waits in a temporary beside its file until the copy
  // succeeds; null while nothing is pending.
  ostrum_output_file *pending;
};

struct added_symbol {
  added_symbol *next;
  const char *name;
  const char *section_name;  // null: absolute
  int64_t value;
  uint32_t flags;
  const char *before;  // null: after the input symbols; "" once placed
};

// A set of symbol names. Without -w membership is an exact match; with -w
// the names are patterns and a leading '!' makes a negative one.
struct name_set {
  std::unordered_set<std::string_view> names;
  std::vector<const char *> in_order;
};

struct symbol_rename_pair {
  std::string old_name;
  std::string new_name;
};

// Everything the command line sets; written while parsing, read afterwards.
struct copier_settings {
  bool strip_mode = false;
  const char *input_target = nullptr;
  const char *output_target = nullptr;
  const vexa_arch_info *binary_arch = nullptr;
  strip_level level = STRIP_UNSET;
  local_discard discard = LOCALS_UNSET;

  section_rule *section_rules = nullptr;
  section_rename_rule *section_renames = nullptr;
  added_section *added_sections = nullptr;
  added_section *updated_sections = nullptr;
  added_section *dumped_sections = nullptr;
  bool removals_asked = false;
  bool copy_set = false;

  name_set strip_symbols, strip_unneeded_symbols, keep_symbols, localize_symbols,
      globalize_symbols, keep_global_symbols, weaken_symbols;
  std::unordered_map<std::string_view, symbol_rename_pair *> renames;
  name_set rename_targets;
  std::vector<std::unique_ptr<symbol_rename_pair>> rename_storage;
  // The buffers of the symbol-name files, which the name sets point into;
  // freed with the settings, as the run ends.
  struct buffer_free {
    void operator()(char *buffer) const { std::free(buffer); }
  };
  std::vector<std::unique_ptr<char, buffer_free>> name_file_buffers;

  added_symbol *added_symbols = nullptr;  // before= entries newest first, then the rest
  added_symbol *added_symbols_tail = nullptr;
  uint32_t added_symbol_count = 0;

  bool wildcard = false;
  bool keep_file_symbols = false;
  bool localize_hidden = false;
  bool weaken = false;
  bool change_leading_char = false;
  bool remove_leading_char = false;
  bool extract_symbol = false;
  bool debugging = false;
  bool verbose = false;
  bool preserve_dates = false;
  bool change_warnings = true;
  const char *prefix_symbols = nullptr;
  const char *prefix_sections = nullptr;
  const char *prefix_alloc_sections = nullptr;

  uint32_t interleave = 0;
  uint32_t interleave_width = 1;
  int64_t selected_byte = -1;
  int32_t reverse_bytes = 0;
  bool gap_fill_set = false;
  uint8_t gap_fill = 0;
  bool pad_to_set = false;
  uint64_t pad_to = 0;
  bool set_start_set = false;
  uint64_t set_start = 0;
  uint64_t change_start = 0;
  uint64_t change_section_address = 0;
  // The changes take away (a value written with a minus sign).
  bool change_start_subtracts = false;
  bool change_section_address_subtracts = false;
  uint64_t alt_machine_code = 0;

  // Debug-section compression: none asked, compress (gABI or .zdebug style), decompress.
  enum { COMPRESS_UNSET, COMPRESS_GABI_DEFAULT, COMPRESS_ZLIB, COMPRESS_ZLIB_GNU,
         COMPRESS_ZLIB_GABI, DECOMPRESS } compression = COMPRESS_UNSET;
  int common_conversion = 0;  // 0 none, 1 yes, 2 no
  uint32_t flags_to_set = 0;
  uint32_t flags_to_clear = 0;
  int deterministic = -1;
  bool merge_notes = false;
  bool merge_notes_chosen = false;
  const char *debuglink_file = nullptr;
  int long_section_names = 0;  // 0 keep, 1 enable, 2 disable (COFF outputs only)

  // PE header values: parsed and kept, acted on by COFF outputs only.
  uint64_t pe_file_alignment = 0, pe_section_alignment = 0, pe_image_base = 0;
  uint64_t pe_heap_reserve = 0, pe_heap_commit = 0, pe_stack_reserve = 0,
           pe_stack_commit = 0;
  int pe_subsystem = -1;
  int pe_major = -1, pe_minor = -1;

  int status = 0;
};

extern copier_settings settings;

// ---- Addresses ----
// An address change from the command line: the value (two's complement when
// it takes away) and whether it takes away, read from a leading minus sign.
uint64_t parse_address_change(const char *text, const char *option, bool *subtracts);
// The address moved by a change, or false when it would pass either end of
// an address space of `limit` as its last address.
bool change_address(uint64_t address, uint64_t value, bool subtracts, uint64_t limit,
                    uint64_t *moved);
// The last address the output's format can hold.
uint64_t output_address_limit(const vexa *output);

// ---- Section rules and passes ----
section_rule *section_rule_lookup(const char *name, bool add, uint32_t context);
void add_remove_rule(const char *pattern);
uint32_t parse_section_flag_list(const char *text);
// Splits a comma-separated flag list and hands each piece to `take`; a piece
// it refuses gets "unrecognized <kind> flag" and ends the run with the list of
// supported flags.
void parse_flag_list(const char *text, const char *kind, const char *supported,
                     const std::function<bool(const char *, size_t)> &take);
void parse_section_file_arg(const char *argument, added_section **list, const char *option);
void load_section_file(added_section *entry);
void parse_change_section_option(const char *argument, const char *option, bool vma, bool lma);
void parse_set_section_flags(const char *argument);
void parse_set_section_alignment(const char *argument);
void parse_rename_section(const char *argument);
bool section_dropped_by_options(vexa *input, vexa_section *section);
bool section_is_dropped(vexa *input, vexa_section *section);
vexa_symbol *group_signature_symbol(vexa *input, vexa_section *group);
void prepare_output_section(vexa *input, vexa_section *section, void *output);
void copy_section_relocs(vexa *input, vexa_section *section, void *output);
// With a selected byte, moves each output section whose bytes are copied
// to its divided load address. Runs over every section before any bytes are
// stored: a format that places its sections at the first store (binary)
// must see all of them where they end up.
void interleave_load_address(vexa *input, vexa_section *section, void *output);
void copy_section_bytes(vexa *input, vexa_section *section, void *output);
bool section_copy_skipped(vexa *input, vexa_section *section, bool contents_pass);
// The rename rule for a name, or null.
const section_rename_rule *find_section_rename(const char *name);
void report_unused_section_rules();

// ---- Symbol rules ----
bool name_set_contains(const name_set &set, const char *name);
void name_set_add(name_set &set, const char *name);
void read_symbol_name_file(const char *file_name, name_set &set);
void add_symbol_rename(const char *source, const char *old_name, const char *new_name);
void read_symbol_rename_file(const char *file_name);
void parse_add_symbol(const char *argument);
vexa_symbol *make_added_symbol(added_symbol *entry, vexa *output);
void mark_relocation_symbols(vexa *input, vexa_section *section, void *symbols);
uint32_t select_output_symbols(vexa *input, vexa *output, vexa_symbol **input_symbols,
                               uint32_t count, vexa_symbol **output_symbols);
// Whether the input symbol table must be filtered at all.
bool symbols_need_filtering();

// ---- Build-attribute notes ----
struct merged_notes {
  vexa_section *section;
  uint8_t *contents;
  uint64_t size;
  merged_notes *next;
};
bool is_build_note_section(vexa *handle, vexa_section *section);
uint64_t merge_build_notes(vexa *handle, vexa_section *section, uint64_t size,
                           uint8_t *contents);
// The note pass over the input's sections; answers the new records.
merged_notes *collect_merged_notes(vexa *input, vexa *output);
// Writes every merged record into its output section and frees the records;
// false when storing failed.
bool write_merged_notes(vexa *input, vexa *output, merged_notes *records);

// ---- Copying ----
// Every copy is written to a temporary file that stands in for its
// destination until the rename; messages name the destination.
void set_output_names(const char *work, const char *destination);
const char *display_path(const char *path);
const char *output_name(const vexa *output);
bool copy_object_contents(vexa *input, vexa *output, const vexa_arch_info *arch);
// Puts every pending section dump in place (keep) or removes it; false, with
// the status set, when a dump could not be put in place.
bool finish_dumped_sections(bool keep);
// Refuses, before anything is written, a section dump whose file is the
// input, the output or the file of another dump.
void check_dump_files_distinct(const char *input, const char *output);
// times, when given, receives the input's times as the descriptor it is read
// through found them (for -p). place, for a copy onto its own input (an edit
// in place): the check of that file, which is read through the folder the
// check reached (tool_open_input_file).
void copy_input_file(const char *input_path, const char *output_path, const char *input_target,
                     const char *output_target, const vexa_arch_info *arch, struct stat *times,
                     struct ostrum_edit_place *place = nullptr);
// The output symbol table's place for the relocation pass (set by
// copy_object_contents).
extern vexa_symbol **current_input_symbols;
extern uint32_t current_input_symbol_count;
