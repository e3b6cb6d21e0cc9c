// Adding symbols to a link (the action table shared by every vector, the generic symbol adder
// and archive search) and the generic final link with the link services all vectors share.
#pragma once

#include <cstdint>

#include <vexa/link.h>
#include <vexa/types.h>

// Rows of the action table: the kind of the symbol being added.
enum vexa_link_symbol_class : uint32_t {
  CLASS_UNDEF = 0,
  CLASS_UNDEF_WEAK = 1,
  CLASS_DEF = 2,
  CLASS_DEF_WEAK = 3,
  CLASS_COMMON = 4,
  CLASS_INDIRECT = 5,
  CLASS_WARNING = 6,
  CLASS_SET = 7,
};

enum vexa_link_action : uint32_t {
  ACT_ABORT = 0,
  ACT_MAKE_UNDEF = 1,
  ACT_MAKE_UNDEF_WEAK = 2,
  ACT_MAKE_DEF = 3,
  ACT_MAKE_DEF_WEAK = 4,
  ACT_MAKE_COMMON = 5,
  ACT_MARK_REF = 6,
  ACT_COMMON_AFTER_DEF = 7,
  ACT_DEF_OVER_COMMON = 8,
  ACT_NONE = 9,
  ACT_MERGE_COMMON = 10,
  ACT_MULTIPLE_DEF = 11,
  ACT_CHECK_INDIRECT = 12,
  ACT_MAKE_INDIRECT = 13,
  ACT_COMMON_TO_INDIRECT = 14,
  ACT_SET_ELEMENT = 15,
  ACT_ATTACH_WARNING = 16,
  ACT_WARN_OR_ATTACH = 17,
  ACT_FOLLOW = 18,
  ACT_MARK_REF_FOLLOW = 19,
  ACT_WARN_FOLLOW = 20,
};

extern const uint32_t link_action_table[8][8];

// The relocation code reported with every set element (the constructor code).
inline constexpr uint32_t LINK_SET_ELEMENT_CODE = 586;

vexa_link_symbol_class _vexa_link_symbol_class(uint32_t flags, const vexa_section *section);
bool _vexa_generic_link_add_one_symbol(vexa_link_info *info, vexa *input, const char *name, uint32_t flags,
                                       vexa_section *section, uint64_t value, const char *text, bool copy,
                                       bool collect, vexa_link_hash_entry **entry_slot);
// _vexa_generic_link_add_one_symbol of an indirect symbol NAME whose target, the entry
// whose name is TEXT, the caller already holds (it is the entry that lookup gives).
bool _vexa_generic_link_add_indirect_to(vexa_link_info *info, vexa *input, const char *name,
                                        vexa_link_hash_entry *target, const char *text, bool collect,
                                        vexa_link_hash_entry **entry_slot);
bool _vexa_default_enter_symbols(vexa *input, vexa_link_info *info);

// Member test of the archive search: sets *needed when it loaded the member; false on failure.
typedef bool (*vexa_member_test_fn)(vexa *member, vexa_link_info *info, vexa_link_hash_entry *entry,
                                    const char *name, bool *needed);
bool vexa_link_enter_archive(vexa *archive, vexa_link_info *info, vexa_member_test_fn test);
bool _vexa_search_archive_index(vexa *archive, vexa_link_info *info, vexa_member_test_fn test);
bool _vexa_generic_member_wanted(vexa *member, vexa_link_info *info, vexa_link_hash_entry *entry,
                                 const char *name, bool *needed);
bool _vexa_read_symbol_array(vexa *handle);
bool _vexa_generic_load_symbols(vexa *handle);
void _vexa_default_take_symbols_only(vexa_section *section, vexa_link_info *info);
void _vexa_default_copy_symbol_kind(vexa *handle, vexa_link_hash_entry *dest, vexa_link_hash_entry *src);

// ---- The generic final link and shared link services ----

struct vexa_already_linked_node {
  vexa_already_linked_node *next;
  vexa_section *section;
};

struct vexa_already_linked_entry {
  vexa_hash_entry root;
  vexa_already_linked_node *first;
};

// Version scripts, built by the linker and read by the version lookup. Pattern flags: the
// text is a literal name; a versioned definition of the name already exists; the lookup
// matched the pattern.
inline constexpr uint32_t VERSION_PATTERN_LITERAL = 1u << 0;
inline constexpr uint32_t VERSION_PATTERN_DEFINED = 1u << 1;
inline constexpr uint32_t VERSION_PATTERN_USED = 1u << 2;

struct version_pattern {
  version_pattern *next;
  const char *pattern;
  uint32_t flags;
};

struct version_dependency {
  version_dependency *next;
  version_node *node;  // may be absent after a script error
};

typedef version_pattern *(*version_match_fn)(version_pattern *list, version_pattern *previous, const char *name);

struct version_node {
  version_node *next;
  const char *name;
  uint32_t vernum;  // 0 for the anonymous version
  version_pattern *globals;
  version_pattern *locals;
  version_dependency *deps;
  uint32_t name_indx;  // in .dynstr; all ones until written
  int32_t used;
  version_match_fn match;
};

// Walk data of the global-symbol writers.
struct vexa_generic_write_data {
  vexa_link_info *info;
  vexa *output;
  uint64_t *capacity;
  bool failed;
};

bool _vexa_default_write_link_output(vexa *output, vexa_link_info *info);
bool _vexa_generic_link_output_symbols(vexa *output, vexa *input, vexa_link_info *info, uint64_t *capacity);
bool _vexa_generic_link_write_global_symbol(vexa_link_hash_entry *entry, void *data);
bool _vexa_generic_write_unwritten_global(vexa_link_hash_entry *entry, void *data);
void set_symbol_from_hash(vexa_symbol *symbol, vexa_link_hash_entry *entry);
bool _vexa_append_output_symbol(vexa *output, uint64_t *capacity, vexa_symbol *symbol);
bool _vexa_copy_input_section_order(vexa *output, vexa_link_info *info, vexa_section *output_section,
                                    vexa_link_order *order, bool generic);
bool _vexa_default_link_order(vexa *output, vexa_link_info *info, vexa_section *output_section,
                              vexa_link_order *order);
bool _vexa_generic_reloc_link_order(vexa *output, vexa_link_info *info, vexa_section *output_section,
                                    vexa_link_order *order);
bool _vexa_default_may_split_section(vexa *handle, vexa_section *section);

bool _vexa_already_linked_table_setup(void);
vexa_already_linked_entry *_vexa_already_linked_find(const char *name);
bool _vexa_already_linked_add(vexa_already_linked_entry *entry, vexa_section *section);
void vexa_walk_already_linked(bool (*fn)(vexa_hash_entry *entry, void *data), void *data);
void _vexa_already_linked_table_release(void);
bool _vexa_handle_already_linked(vexa_section *section, vexa_already_linked_node *kept, vexa_link_info *info);
bool _vexa_default_dedupe_section(vexa *handle, vexa_section *section, vexa_link_info *info);

vexa_section *_vexa_pick_adjacent_section(vexa *output, vexa_section *section, uint64_t address);
bool _vexa_move_symbols_off_excluded_sections(vexa *output, vexa_link_info *info);
bool _vexa_default_allocate_common(vexa *output, vexa_link_info *info, vexa_link_hash_entry *entry);
void _vexa_default_localize_symbol(vexa *output, vexa_link_info *info, vexa_link_hash_entry *entry);
vexa_link_hash_entry *_vexa_default_define_section_bounds(vexa_link_info *info, const char *name,
                                                          vexa_section *section);
version_node *vexa_match_symbol_version(version_node *first, const char *name, bool *hide);
bool vexa_symbol_hidden_by_version(version_node *first, const char *name);
bool vexa_check_relocs_for_link(vexa *input, vexa_link_info *info);
bool _vexa_default_scan_relocs(vexa *input, vexa_link_info *info);
bool vexa_check_byte_order_match(vexa *input, vexa_link_info *info);

// The slot fillers of the vector that cannot take part in a link.
int _vexa_linkless_header_size(vexa *handle, vexa_link_info *info);
bool _vexa_linkless_relax_input_section(vexa *handle, vexa_section *section, vexa_link_info *info, bool *again);
uint8_t *_vexa_linkless_relocated_section_bytes(vexa *output, vexa_link_info *info, vexa_link_order *order,
                                                uint8_t *buffer, bool relocatable, vexa_symbol **symbols);
bool _vexa_linkless_match_section_flags(vexa_link_info *info, vexa_section_flag_info *flags,
                                        vexa_section *section);
bool _vexa_linkless_is_group_member(vexa *handle, const vexa_section *section);
const char *_vexa_linkless_group_signature(vexa *handle, const vexa_section *section);
bool _vexa_linkless_drop_group(vexa *handle, vexa_section *section);
vexa_link_hash_table *_vexa_linkless_new_link_table(vexa *output);
void _vexa_linkless_take_symbols_only(vexa_section *section, vexa_link_info *info);
void _vexa_linkless_copy_symbol_kind(vexa *handle, vexa_link_hash_entry *dest, vexa_link_hash_entry *src);
bool _vexa_linkless_may_split_section(vexa *handle, vexa_section *section);
bool _vexa_linkless_dedupe_section(vexa *handle, vexa_section *section, vexa_link_info *info);
bool _vexa_linkless_allocate_common(vexa *output, vexa_link_info *info, vexa_link_hash_entry *entry);
vexa_link_hash_entry *_vexa_linkless_define_section_bounds(vexa_link_info *info, const char *name,
                                                           vexa_section *section);
