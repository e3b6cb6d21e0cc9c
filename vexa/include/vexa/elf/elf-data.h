// The ELF side of vexa: the back-end table every ELF vector carries
// (elf_backend_data), the class half of it (elf_size_info), the
// class-independent internal records that all ELF code exchanges, and the
// per-file, per-section and per-symbol private data of ELF handles.
//
// One reader serves both classes: everything that depends on the class goes
// through elf_size_info, everything that depends on the machine through
// elf_backend_data. Internal records hold host-order integers; external
// records are only ever touched through the handle's byte-order slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include <vexa/byte-order.h>
#include <vexa/elf/elf.h>
#include <vexa/handle.h>
#include <vexa/section.h>
#include <vexa/symbol.h>
#include <vexa/target.h>
#include <vexa/types.h>

struct elf_link_entry;
struct elf_strtab;
struct vexa_segment_record;
struct vexa_stab_info;
struct dwarf1_debug;
struct dwarf_lookup_state;
struct elf_find_function_cache;
struct section_symbol_index;

// ====================================================================
// Internal section indexes
// ====================================================================
// Section indexes are 32-bit inside the library. File indexes at or above
// SHN_LORESERVE become 0xffffff00 + the low byte pair, so the reserved
// values keep their low 16 bits when written back.
inline constexpr uint32_t ELF_INDEX_BAD = 0xfffffeffu;
inline constexpr uint32_t ELF_INDEX_LORESERVE = 0xffffff00u;
inline constexpr uint32_t ELF_INDEX_MAP_SYMTAB = 0xffffff40u;
inline constexpr uint32_t ELF_INDEX_MAP_DYNSYMTAB = 0xffffff41u;
inline constexpr uint32_t ELF_INDEX_MAP_STRTAB = 0xffffff42u;
inline constexpr uint32_t ELF_INDEX_MAP_SHSTRTAB = 0xffffff43u;
inline constexpr uint32_t ELF_INDEX_MAP_SHNDX = 0xffffff44u;
inline constexpr uint32_t ELF_INDEX_ABS = 0xfffffff1u;
inline constexpr uint32_t ELF_INDEX_COMMON = 0xfffffff2u;
inline constexpr uint32_t ELF_INDEX_XINDEX = 0xffffffffu;

// Private-data ids of the back ends.
inline constexpr uint32_t ELF_ID_RISCV = 37;
inline constexpr uint32_t ELF_ID_GENERIC = 38;

// ====================================================================
// Internal records (class independent, host order)
// ====================================================================
struct elf_file_header {
  unsigned char e_ident[EI_NIDENT];
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint32_t e_version;
  uint32_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;      // extended count when the file uses PN_XNUM
  uint32_t e_shentsize;
  uint32_t e_shnum;      // extended count when the file's e_shnum is 0
  uint32_t e_shstrndx;   // extended index when the file uses SHN_XINDEX
};

struct elf_section_header {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  // Not in the file:
  vexa_section *section;   // library section made from this header, or null
  unsigned char *contents; // loaded string table, group member array, output bytes
};

struct elf_segment_header {
  uint32_t p_type;
  uint32_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

struct elf_sym_entry {
  uint64_t st_value;
  uint64_t st_size;
  uint32_t st_name;
  unsigned char st_info;
  unsigned char st_other;
  unsigned char st_target_internal;  // always 0 after reading
  uint32_t st_shndx;                 // internal index (see ELF_INDEX_*)
};

struct elf_reloc_entry {
  uint64_t r_offset;
  uint64_t r_info;
  int64_t r_addend;  // 0 for REL
};

struct elf_dyn_entry {
  uint64_t d_tag;
  uint64_t d_val;
};

struct elf_symtab_shndx_entry {
  elf_section_header hdr;
  uint32_t ndx;
  elf_symtab_shndx_entry *next;
};

// One parsed note; lives on the note walker's stack while handlers run.
struct elf_note_entry {
  uint32_t namesz;
  uint32_t descsz;
  uint32_t type;
  char *namedata;
  char *descdata;
  uint64_t descpos;  // file offset of the descriptor
};

// Static probe note of an object (owner "stapsdt", type 3); newest first.
struct elf_sdt_note {
  elf_sdt_note *next;
  uint64_t size;
  unsigned char *data;
};

// Core-file facts gathered from the notes.
struct elf_core_info {
  int32_t signal;
  int32_t pid;
  int32_t lwpid;
  const char *program;
  const char *command;
};

// ====================================================================
// Well-known section names
// ====================================================================
// suffix_length: 0 the name equals prefix; -1 prefix or prefix + anything;
// -2 prefix or prefix + '.' + anything; > 0 the name starts with prefix and
// ends with the suffix stored right after it in `prefix`.
struct elf_special_section {
  const char *prefix;
  uint32_t prefix_length;
  int32_t suffix_length;
  uint32_t type;
  uint64_t attr;
};

// ====================================================================
// Object attributes
// ====================================================================
inline constexpr int OBJ_ATTR_PROC = 0;  // processor vendor (attr_vendor)
inline constexpr int OBJ_ATTR_GENERIC = 1;   // generic vendor "gnu"
inline constexpr int OBJ_ATTR_FIRST = OBJ_ATTR_PROC;
inline constexpr int OBJ_ATTR_LAST = OBJ_ATTR_GENERIC;
inline constexpr unsigned NUM_KNOWN_OBJ_ATTRIBUTES = 71;

// obj_attribute kind bits.
inline constexpr uint32_t ATTR_TYPE_FLAG_INT_VAL = 1;
inline constexpr uint32_t ATTR_TYPE_FLAG_STR_VAL = 2;
inline constexpr uint32_t ATTR_TYPE_FLAG_NO_DEFAULT = 4;
inline constexpr uint32_t ATTR_TYPE_FLAG_DEFAULT = 8;

struct obj_attribute {
  uint32_t type;  // kind bits above
  uint32_t i;
  char *s;        // pool text or null
};

struct obj_attribute_node {
  obj_attribute_node *next;
  uint32_t tag;
  obj_attribute attr;
};

// ====================================================================
// Program properties
// ====================================================================
enum elf_property_kind : uint32_t {
  property_unknown = 0,  // just made
  property_ignored = 1,
  property_corrupt = 2,
  property_remove = 3,
  property_number = 4,
};

struct elf_property {
  uint32_t pr_type;
  uint32_t pr_datasz;
  uint64_t value;
  elf_property_kind pr_kind;
};

struct elf_property_list {
  elf_property_list *next;
  elf_property property;
};

// ====================================================================
// Symbol versions
// ====================================================================
struct elf_version_definition_name {
  uint32_t vda_name;
  uint32_t vda_next;
  const char *name_text;
  elf_version_definition_name *next_name;
};

struct elf_version_definition {
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uint32_t vd_hash;
  uint32_t vd_aux;
  uint32_t vd_next;
  vexa *owner;
  const char *name_text;
  elf_version_definition *next_definition;
  elf_version_definition_name *names;
  void *linker_data;  // reserved for the linker
};

struct elf_version_requirement_version {
  uint32_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;
  uint32_t vna_name;
  uint32_t vna_next;
  const char *name_text;
  elf_version_requirement_version *next_version;
};

struct elf_version_requirement {
  uint16_t vn_version;
  uint16_t vn_cnt;
  uint32_t vn_file;
  uint32_t vn_aux;
  uint32_t vn_next;
  vexa *owner;
  const char *file_name_text;
  elf_version_requirement_version *versions;
  elf_version_requirement *next_requirement;
};

// ====================================================================
// elf_size_info: the class half of the back end
// ====================================================================
struct elf_size_info {
  unsigned char sizeof_file_header;
  unsigned char sizeof_segment_header;
  unsigned char sizeof_section_header;
  unsigned char sizeof_rel_entry;
  unsigned char sizeof_rela_entry;
  unsigned char sizeof_sym;
  unsigned char sizeof_dyn_entry;
  unsigned char sizeof_note_head;
  unsigned char sizeof_hash_word;
  unsigned char relocs_per_external;
  unsigned char address_bits;
  unsigned char log2_file_align;
  unsigned char ident_class;
  unsigned char ident_version;

  // Writer: program headers (0 or -1), section headers and file header,
  // and the digest walk over the file's headers and contents.
  int (*emit_segment_headers)(vexa *handle, elf_segment_header *headers, unsigned count);
  bool (*emit_section_headers_and_file_header)(vexa *handle);
  bool (*hash_file_contents)(vexa *handle,
                             void (*update)(const void *bytes, size_t length, void *state),
                             void *state);
  // Writes one section's relocations; `failed` points at a bool that is set
  // on failure (shaped for a section walk).
  void (*emit_section_relocs)(vexa *handle, vexa_section *section, void *failed);
  // Symbol records; shndx_ext is the section-index extension word or null.
  bool (*symbol_from_external)(vexa *handle, const void *ext, const void *shndx_ext,
                               elf_sym_entry *out);
  void (*symbol_to_external)(vexa *handle, const elf_sym_entry *in, void *ext,
                             void *shndx_ext);
  bool (*load_relocs)(vexa *handle, vexa_section *section, vexa_symbol **symbols,
                      bool dynamic);
  int32_t (*load_symbols)(vexa *handle, vexa_symbol **out, bool dynamic);
  void (*dyn_from_external)(vexa *handle, const void *ext, elf_dyn_entry *out);
  void (*dyn_to_external)(vexa *handle, const elf_dyn_entry *in, void *ext);
  void (*rel_from_external)(vexa *handle, const unsigned char *ext, elf_reloc_entry *out);
  void (*rel_to_external)(vexa *handle, const elf_reloc_entry *in, unsigned char *ext);
  void (*rela_from_external)(vexa *handle, const unsigned char *ext, elf_reloc_entry *out);
  void (*rela_to_external)(vexa *handle, const elf_reloc_entry *in, unsigned char *ext);
};

// The two instances.
extern const elf_size_info elf32_size_info;
extern const elf_size_info elf64_size_info;

// ====================================================================
// elf_backend_data: one per machine and class
// ====================================================================
// Argument kinds answered by attr_arg_type.
inline constexpr int ATTR_ARG_NONE = 0;

struct elf_backend_data {
  uint32_t architecture;            // 1
  uint32_t private_data_id;         // 2
  uint32_t os_kind;                 // 3
  uint32_t e_machine_value;         // 4 (0 = any)
  uint32_t os_abi;                  // 5
  uint64_t max_page_size;           // 6
  uint64_t min_page_size;           // 7
  uint64_t common_page_size;        // 8
  uint64_t relro_page_size;         // 9
  uint32_t dynamic_section_flags;   // 10
  const void *arch_extra;           // 11

  bool (*howto_from_rela)(vexa *, vexa_reloc *, elf_reloc_entry *);   // 12
  bool (*howto_from_rel)(vexa *, vexa_reloc *, elf_reloc_entry *);    // 13
  bool (*global_symbol_test)(vexa *, vexa_symbol *);                  // 14
  bool (*object_recognised)(vexa *);                                  // 15
  void (*each_symbol_read)(vexa *, vexa_symbol *);                    // 16
  void (*symbol_table_read)(vexa *, struct vexa_elf_symbol *symbols, uint32_t count);  // 17
  int (*output_symbol_type)(elf_sym_entry *, int type);               // 18
  vexa_link_hash_entry *(*archive_member_for_symbol)(vexa *, vexa_link_info *,
                                                     const char *name);  // 19
  bool (*local_section_symbol_names)(vexa *);                         // 20
  bool (*each_section_written)(vexa *, vexa_section *);               // 21
  bool (*section_from_header)(vexa *, elf_section_header *, const char *name,
                              unsigned index);                        // 22
  bool (*section_flags_hook)(const elf_section_header *);             // 23
  const elf_special_section *(*special_section_lookup)(vexa *, vexa_section *);  // 24
  bool (*section_from_segment)(vexa *, elf_segment_header *, unsigned index,
                               const char *prefix);                   // 25
  bool (*section_header_hook)(vexa *, elf_section_header *);          // 26
  bool (*special_section_index)(vexa *, vexa_section *, uint32_t *index);  // 27
  void (*spare_hook_28)();                                            // 28
  int (*output_symbol_hook)(vexa_link_info *, const char *name, elf_sym_entry *,
                            vexa_section *, elf_link_entry *);        // 29
  bool (*make_dynamic_sections)(vexa *, vexa_link_info *);            // 30
  bool (*section_symbol_not_dynamic)(vexa *, vexa_link_info *, vexa_section *);  // 31
  bool (*reloc_format_compatible)(const vexa_target *, const vexa_target *);     // 32
  bool (*scan_section_relocs)(vexa *, vexa_link_info *, vexa_section *,
                              const elf_reloc_entry *);               // 33
  void (*spare_hook_34)();                                            // 34
  bool (*as_needed_seen)(vexa_link_info *, vexa *, int);              // 35
  bool (*place_dynamic_symbol)(vexa_link_info *, elf_link_entry *);   // 36
  bool (*presize_sections)(vexa *, vexa_link_info *);                 // 37
  bool (*size_dynamic_contents)(vexa *, vexa_link_info *);            // 38
  void (*spare_hook_39)();                                            // 39
  void (*pick_index_section)(vexa *, vexa_link_info *);               // 40
  int (*apply_section_relocs)(vexa *output, vexa_link_info *, vexa *input,
                              vexa_section *, unsigned char *contents,
                              elf_reloc_entry *relocs, elf_sym_entry *local_syms,
                              vexa_section **local_sections);         // 41
  bool (*complete_dynamic_symbol)(vexa *, vexa_link_info *, elf_link_entry *,
                                  elf_sym_entry *);                   // 42
  bool (*complete_dynamic_sections)(vexa *, vexa_link_info *);        // 43
  void (*begin_write_hook)(vexa *, vexa_link_info *);                 // 44
  bool (*last_write_fixups)(vexa *);                                  // 45
  int (*extra_program_headers)(vexa *, vexa_link_info *);             // 46
  bool (*adjust_segment_map)(vexa *, vexa_link_info *);               // 47
  bool (*adjust_headers)(vexa *, vexa_link_info *);                   // 48
  bool (*allow_uncovered_phdr)(vexa *, const elf_segment_header *,
                               const vexa_segment_record *);          // 49
  void (*gc_keep_roots)(vexa_link_info *);                            // 50
  bool (*gc_keep_dynamic_refs)(elf_link_entry *, void *info);         // 51
  vexa_section *(*gc_reloc_target_hook)(vexa_section *, vexa_link_info *,
                                        elf_reloc_entry *, elf_link_entry *,
                                        elf_sym_entry *);             // 52
  bool (*gc_keep_extra_sections)(vexa_link_info *,
                                 vexa_section *(*mark_hook)(vexa_section *, vexa_link_info *,
                                                            elf_reloc_entry *, elf_link_entry *,
                                                            elf_sym_entry *));  // 53
  bool (*fill_file_header)(vexa *, vexa_link_info *);                 // 54
  const char *(*print_symbol_extra)(vexa *, void *stream, vexa_symbol *, int how);  // 55
  bool (*write_own_local_symbols)(vexa *, vexa_link_info *, void *data,
                                  int (*out)(void *, const char *, elf_sym_entry *,
                                             vexa_section *, elf_link_entry *));  // 56
  bool (*write_own_symbols)(vexa *, vexa_link_info *, void *data,
                            int (*out)(void *, const char *, elf_sym_entry *,
                                       vexa_section *, elf_link_entry *));  // 57
  void (*spare_hook_58)();                                            // 58
  void (*merge_indirect_symbol)(vexa_link_info *, elf_link_entry *target,
                                elf_link_entry *indirect);            // 59
  void (*make_symbol_local)(vexa_link_info *, elf_link_entry *, bool force_local);  // 60
  bool (*adjust_symbol)(vexa_link_info *, elf_link_entry *);          // 61
  void (*merge_symbol_visibility)(elf_link_entry *, const elf_sym_entry *,
                                  bool definition, bool dynamic);     // 62
  void (*spare_hook_63)();                                            // 63
  void (*spare_hook_64)();                                            // 64
  bool (*output_section_relocs)(vexa *, vexa_section *, elf_section_header *,
                                elf_reloc_entry *, elf_link_entry **hashes);  // 65
  bool (*renumber_relocs)(vexa *, vexa_link_info *, vexa_section *);  // 66
  uint32_t (*output_reloc_count)(vexa_section *);                     // 67
  uint32_t (*output_extra_reloc_count)(vexa_section *);               // 68
  bool (*sort_relocs_wanted)(vexa_section *);                         // 69
  bool (*read_core_status_note)(vexa *, elf_note_entry *);            // 70
  bool (*read_core_process_note)(vexa *, elf_note_entry *);           // 71
  bool (*read_freebsd_status_note)(vexa *, elf_note_entry *);         // 72
  char *(*write_own_core_note)(vexa *, char *buffer, int *size, int type, ...);  // 73
  bool (*section_flags_lookup_hook)(void *requirements, vexa_section *);  // 74
  int (*dynamic_reloc_class)(vexa_link_info *, vexa_section *,
                             const elf_reloc_entry *);                // 75
  bool (*discard_info_hook)(vexa *, void *cookie, vexa_link_info *);  // 76
  bool (*keep_discarded_relocs_quiet)(vexa_section *);                // 77
  unsigned (*discarded_section_action)(vexa_section *);               // 78
  unsigned (*eh_address_size)(vexa *, const vexa_section *);          // 79
  bool (*eh_frame_can_be_relative)(vexa *, vexa_link_info *, vexa_section *);  // 80
  bool (*eh_lsda_can_be_relative)(vexa *, vexa_link_info *, vexa_section *);   // 81
  unsigned char (*eh_hdr_address_encoding)(vexa *, vexa_link_info *,
                                           vexa_section *osec, uint64_t offset,
                                           vexa_section *loc_sec, uint64_t loc_offset,
                                           uint64_t *encoded);        // 82
  bool (*write_section_hook)(vexa *, vexa_link_info *, vexa_section *,
                             unsigned char *contents);                // 83
  void (*spare_hook_84)();                                            // 84
  void (*spare_hook_85)();                                            // 85
  void (*spare_hook_86)();                                            // 86
  vexa *(*image_from_memory)(vexa *templ, uint64_t header_address, uint64_t size,
                             uint64_t *load_base,
                             int (*read)(uint64_t address, unsigned char *buffer,
                                         uint64_t length));           // 87
  bool (*core_build_id_finder)(vexa *, uint64_t offset);              // 88
  uint64_t (*plt_symbol_value)(uint64_t index, const vexa_section *plt,
                               const vexa_reloc *);                   // 89
  bool (*is_common_definition)(const elf_sym_entry *);                // 90
  uint32_t (*common_symbol_index)();                                  // 91
  vexa_section *(*common_symbol_section)();                           // 92
  bool (*merge_symbol_hook)(vexa_link_info *, elf_link_entry *, const elf_sym_entry *,
                            vexa_section **, bool newdef, bool olddef,
                            vexa *oldhandle, const vexa_section *oldsec);  // 93
  bool (*symbol_hashed)(elf_link_entry *);                            // 94
  void (*record_alt_hash_symbol)(vexa_link_info *, elf_link_entry *); // 95
  bool (*function_type_test)(unsigned type);                          // 96
  uint64_t (*function_extent)(vexa_symbol *, vexa_section *, uint64_t *code_offset);  // 97
  vexa_section *(*plt_got_reloc_section)(vexa *, const char *name);   // 98
  bool (*copy_special_links)(const vexa *input, vexa *output,
                             const elf_section_header *in_hdr,
                             elf_section_header *out_hdr);            // 99
  void (*link_order_error)(const char *format, ...);                  // 100
  const char *plt_reloc_section_name;                                 // 101
  uint32_t alt_machine_code_1;                                        // 102
  uint32_t alt_machine_code_2;                                        // 103
  const elf_size_info *s;                                             // 104
  const elf_special_section *own_special_sections;                    // 105
  uint64_t got_reserved_bytes;                                        // 106
  uint64_t (*got_entry_size)(vexa *);                                 // 107
  const char *attr_vendor;                                            // 108
  const char *attr_section_name;                                      // 109
  int (*attr_arg_type)(unsigned tag);                                 // 110
  uint32_t attr_section_type;                                         // 111
  unsigned (*attr_write_order)(unsigned i);                           // 112
  bool (*attr_unknown_tag)(vexa *, unsigned tag);                     // 113
  elf_property_kind (*property_parse)(vexa *, unsigned type, const unsigned char *data,
                                      unsigned datasz);               // 114
  bool (*property_merge)(vexa_link_info *, vexa *, vexa *, elf_property *,
                         elf_property *);                             // 115
  vexa *(*property_link_setup)(vexa_link_info *);                     // 116
  void (*property_fixup)(vexa_link_info *, elf_property_list **);     // 117
  unsigned (*compact_unwind_encoding)(vexa_link_info *);              // 118
  unsigned (*no_unwind_opcode)();                                     // 119
  void (*spare_hook_120)();                                           // 120
  bool (*secondary_reloc_init)(vexa *, elf_section_header *, const char *name,
                               unsigned index);                       // 121
  bool (*secondary_reloc_read)(vexa *, vexa_section *, vexa_symbol **symbols,
                               bool dynamic);                         // 122
  bool (*secondary_reloc_write)(vexa *, vexa_section *);              // 123
  uint32_t static_tls_align;                                          // 124
  uint32_t stack_segment_align;                                       // 125
  uint32_t strtab_section_flags;                                      // 126
  uint32_t feature_bits;                                              // 127
  // Not one of the numbered slots: for a back end whose apply_section_relocs, in a
  // relocatable link, only checks each record (its type, its symbol, its field within
  // the section), that check's table by type (64 entries): the bytes the field reaches
  // (0 for a marker that touches none), ELF_RELOCATABLE_TYPE_SKIPPED for a type it passes
  // over, ELF_RELOCATABLE_TYPE_FULL for one only the hook itself deals with. The final
  // link then checks and carries each record of a plain section in one walk, and calls
  // the hook only for a section where some record needs more. Null: the hook is called.
  const uint8_t *(*relocatable_record_widths)();
};

inline constexpr uint8_t ELF_RELOCATABLE_TYPE_SKIPPED = 0xfe;
inline constexpr uint8_t ELF_RELOCATABLE_TYPE_FULL = 0xff;

// feature_bits
inline constexpr uint32_t ELF_FEATURE_COLLECT = 1u << 0;
inline constexpr uint32_t ELF_FEATURE_TYPE_CHANGE_OK = 1u << 1;
inline constexpr uint32_t ELF_FEATURE_MAY_USE_REL = 1u << 2;
inline constexpr uint32_t ELF_FEATURE_MAY_USE_RELA = 1u << 3;
inline constexpr uint32_t ELF_FEATURE_DEFAULT_RELA = 1u << 4;
inline constexpr uint32_t ELF_FEATURE_PLT_RELA = 1u << 5;
inline constexpr uint32_t ELF_FEATURE_RELA_NORMAL = 1u << 6;
inline constexpr uint32_t ELF_FEATURE_DTREL_EXCLUDES_PLT = 1u << 7;
inline constexpr uint32_t ELF_FEATURE_SIGN_EXTEND_VMA = 1u << 8;
inline constexpr uint32_t ELF_FEATURE_WANT_GOT_PLT = 1u << 9;
inline constexpr uint32_t ELF_FEATURE_PLT_READONLY = 1u << 10;
inline constexpr uint32_t ELF_FEATURE_WANT_PLT_SYM = 1u << 11;
inline constexpr uint32_t ELF_FEATURE_PLT_NOT_LOADED = 1u << 12;
inline constexpr unsigned ELF_FEATURE_PLT_ALIGN_SHIFT = 13;  // 4 bits
inline constexpr uint32_t ELF_FEATURE_CAN_GC = 1u << 17;
inline constexpr uint32_t ELF_FEATURE_CAN_REFCOUNT = 1u << 18;
inline constexpr uint32_t ELF_FEATURE_WANT_GOT_SYM = 1u << 19;
inline constexpr uint32_t ELF_FEATURE_WANT_DYNBSS = 1u << 20;
inline constexpr uint32_t ELF_FEATURE_WANT_DYNRELRO = 1u << 21;
inline constexpr uint32_t ELF_FEATURE_PADDR_ZERO = 1u << 22;
inline constexpr uint32_t ELF_FEATURE_NO_PAGE_ALIAS = 1u << 23;
inline constexpr uint32_t ELF_FEATURE_EXEC_STACK = 1u << 24;
inline constexpr uint32_t ELF_FEATURE_KEEP_PRE_RELAX_SIZE = 1u << 25;
inline constexpr uint32_t ELF_FEATURE_EXTERN_PROTECTED_DATA = 1u << 26;
inline constexpr uint32_t ELF_FEATURE_ALWAYS_RENUMBER_DYNSYMS = 1u << 27;
inline constexpr uint32_t ELF_FEATURE_LINUX_PRPSINFO32_16BIT_IDS = 1u << 28;
inline constexpr uint32_t ELF_FEATURE_LINUX_PRPSINFO64_16BIT_IDS = 1u << 29;

// The six ELF vectors.
extern const vexa_target elf32_littleriscv_vec;
extern const vexa_target elf64_littleriscv_vec;
extern const vexa_target elf64_little_vec;
extern const vexa_target elf64_big_vec;
extern const vexa_target elf32_little_vec;
extern const vexa_target elf32_big_vec;

// The four back-end tables of this library. They are not constant: the
// page-size settings of the handle services store into them.
extern elf_backend_data elf32_generic_backend;
extern elf_backend_data elf64_generic_backend;
extern elf_backend_data riscv_elf32_backend_data;
extern elf_backend_data riscv_elf64_backend_data;

// ====================================================================
// Symbols
// ====================================================================
// The ELF form of a symbol: the library symbol, the ELF record it was read
// from (or will be written as), a back-end word and the version index
// (bit 15 hidden, low 15 bits index into the version tables).
struct vexa_elf_symbol {
  vexa_symbol symbol;
  elf_sym_entry internal;
  void *backend_word;
  uint16_t version;
};

vexa_symbol *vexa_elf_new_symbol(vexa *handle);

// ====================================================================
// Per-section private data
// ====================================================================
struct elf_reloc_set {
  elf_section_header *hdr;        // REL or RELA header for this section, or null
  uint32_t count;
  uint32_t out_index;             // output index of the relocation section
  elf_link_entry **hashes;        // link entries of its symbols
};

struct elf_section_data {
  elf_section_header this_hdr;    // 1: what the writer emits
  // (2, the flag requirements of a script's INPUT_SECTION_FLAGS, is not kept here: the
  // linker keeps them with the script's statement, and nothing set or read this field.)
  elf_reloc_set rel;              // 3
  elf_reloc_set rela;             // 4
  int32_t this_index;             // 5: own ELF index
  int32_t dynindx;                // 6: dynamic index of the section symbol
  vexa_section *linked_to;        // 7: SHF_LINK_ORDER target
  elf_reloc_entry *relocs;        // 8: cached internal relocations
  void *local_dynrel;             // 9
  vexa_section *dynamic_reloc_section;  // 10
  union {                         // 11: group name of a member, signature
    const char *name;             //     symbol of the SHT_GROUP section
    vexa_symbol *id;
  } group;
  vexa_section *group_section;    // 12: the SHT_GROUP section of a member
  vexa_section *next_in_group;    // 13: ring; first member for the group itself
  void *fde_list;                 // 14
  vexa_section *eh_frame_entry;   // 15
  void *sec_info;                 // 16: merge, stabs or .eh_frame state
};

// The member array of an SHT_GROUP input section (the header's contents):
// entry 0 holds the group's flag word, entries 1.. the member headers (null
// for an entry that named no valid member).
union elf_group_word {
  uint64_t flags;
  elf_section_header *member;
};

// ====================================================================
// Per-file private data
// ====================================================================
// Group-count value meaning "searched, no valid group".
inline constexpr uint32_t ELF_GROUPS_NONE = 0xffffffffu;

// A piece of an output relocation table that a relocatable link left in the records an
// input's section kept (the table has no buffer of its own): written with the contents.
struct elf_lent_relocs {
  const elf_section_header *hdr;
  const unsigned char *bytes;
  uint64_t offset;  // in the table
  uint64_t size;
  elf_lent_relocs *next;
};

struct elf_output_data {
  vexa_segment_record *segment_map;
  elf_lent_relocs *lent_relocs;  // in the handle's pool
  elf_strtab *shstrtab;
  vexa_symbol **section_syms;
  vexa_section *eh_frame_hdr;
  bool (*build_id_after_write)(vexa *);
  const char *build_id_style;
  vexa_section *build_id_section;
  uint64_t program_header_size;   // all ones = not yet computed
  int64_t next_file_pos;
  int32_t num_section_syms;
  uint32_t shstrtab_section;
  uint32_t strtab_section;
  uint32_t stack_flags;
  // The sections typed SHT_RELA as their own headers (not a section's relocation
  // headers) when the sections were last numbered (`sections_numbered`), and those a
  // copy's second relocation tables made SHT_RELA since (the copy of the links, the one
  // step after the numbering that types a section so): none, and no section holds a
  // second relocation table to write.
  uint32_t rela_sections;
  bool sections_numbered;
  bool flags_init;
  // The program-header estimate reported a memory-bind section it could
  // give no segment: the segment map fails rather than leave it out.
  bool bad_mbind_info;
};

struct elf_file_data {
  elf_file_header header;                        // 1
  elf_section_header **section_headers;          // 2: section_count pointers
  elf_segment_header *segment_headers;           // 3: header.e_phnum records
  elf_section_header symtab_hdr;                 // 4
  elf_section_header shstrtab_hdr;
  elf_section_header strtab_hdr;
  elf_section_header dynsymtab_hdr;
  elf_section_header dynstrtab_hdr;
  elf_section_header versym_hdr;
  elf_section_header verref_hdr;                 // .gnu.version_r
  elf_section_header verdef_hdr;                 // .gnu.version_d
  elf_symtab_shndx_entry *symtab_shndx_list;     // 5
  uint64_t gp;                                   // 6
  uint32_t gp_size;
  uint32_t section_count;
  elf_link_entry **sym_hashes;                   // 7
  void *local_got;
  const char *dt_name;
  const char *dt_audit;
  vexa_stab_info *stab_info;                     // 8
  dwarf1_debug *dwarf1;
  dwarf_lookup_state *dwarf2;
  elf_find_function_cache *func_cache;
  uint32_t verdef_count;                         // 9
  uint32_t verref_count;
  elf_version_definition *verdefs;
  elf_version_requirement *verrefs;
  vexa_section *eh_frame_section;                // 10
  void *symbol_buffer;
  elf_property_list *properties;
  obj_attribute known_attrs[2][NUM_KNOWN_OBJ_ATTRIBUTES];  // 11
  obj_attribute_node *other_attrs[2];
  elf_sdt_note *sdt_notes;                       // 12
  elf_section_header **group_headers;            // 13
  uint32_t group_count;                          //     ELF_GROUPS_NONE = searched, none
  uint32_t group_search_start;
  // The symbols that name the groups, from the first to the last of them in
  // the symbol table group_symbols_link, read at once on the first need
  // (null when not read: few groups, or a table the file does not hold).
  unsigned char *group_symbols;
  uint64_t group_symbols_first;
  uint64_t group_symbols_count;
  uint32_t group_symbols_link;
  bool group_symbols_tried;
  uint32_t symtab_index;                         // 14
  uint32_t dynsymtab_index;
  uint32_t versym_index;
  uint32_t verdef_index;
  uint32_t verref_index;
  unsigned private_data_id : 6;                  // 15
  unsigned dyn_lib_class : 4;
  unsigned mbind_seen : 1;
  unsigned ifunc_seen : 1;
  unsigned unique_seen : 1;
  unsigned no_copy_on_protected : 1;
  unsigned symtab_unsorted : 1;
  // Some section's SHF_LINK_ORDER named another (linked_to set): passes that look
  // for link-order chains step over a file without one.
  unsigned link_order_seen : 1;
  // What the section headers read said of alignment and compression (the largest
  // sh_addralign, one that is not a power of two, an allocated SHF_COMPRESSED
  // section): passes that refuse such headers step over a file without one.
  unsigned odd_alignment_seen : 1;
  unsigned alloc_compressed_seen : 1;
  uint64_t largest_alignment;
  // A section of the file was made with a name that does not begin with '.' (every
  // name a C identifier, as __start_/__stop_ symbols want, is one): set as each
  // section is made, by the file's reader or by the link.
  unsigned undotted_name_seen : 1;
  // Likewise a section named .eh_frame_entry or with that beginning (the compact frame
  // tables, which a link must not mix with .eh_frame).
  unsigned eh_frame_entry_seen : 1;
  elf_core_info *core;                           // 16
  elf_output_data *output;                       // 17
  // The reader's own indexes over the section headers, made on first use
  // while the headers are processed so that no step walks all headers once
  // per header: for each index, the headers whose sh_link named it (in
  // ascending order, chained through linked_next; 0 ends a chain), and the
  // number of SHT_SYMTAB headers with the last of them.
  uint32_t *linked_first;
  uint32_t *linked_next;
  uint32_t symtab_header_count;
  uint32_t last_symtab_header;
  bool symtab_headers_counted;
  // The link's index of this input's symbols by section, kept between link-once
  // comparisons (released by the final link).
  section_symbol_index *section_symbols;
};

// RISC-V extends the per-file record with one word of its own.
struct riscv_elf_file_data {
  elf_file_data elf;
  void *local_got_kind;
};

// ====================================================================
// Access to the private data
// ====================================================================
// Defined here, inline: every walk of a link's sections and symbols reads them, once
// for each record.
inline elf_file_data *elf_tdata(const vexa *handle) { return static_cast<elf_file_data *>(handle->format_data); }
inline elf_section_data *elf_section_data_of(const vexa_section *section) {
  return static_cast<elf_section_data *>(section->format_section_data);
}
// True when the handle's vector is an ELF vector.
inline bool vexa_is_elf(const vexa *handle) {
  return handle != nullptr && handle->target != nullptr && handle->target->file_flavour == VEXA_FLAVOUR_ELF;
}
// The back-end table of an ELF handle's vector (null for other vectors).
inline const elf_backend_data *elf_backend_of(const vexa *handle) {
  return vexa_is_elf(handle) ? handle->target->back_end : nullptr;
}
// ELF class of the handle's back end: 32 or 64 (0 when not ELF).
unsigned elf_address_bits(const vexa *handle);

// ====================================================================
// Constructors (per-file, per-section, per-symbol data)
// ====================================================================
bool vexa_elf_alloc_file_data(vexa *handle, size_t size, uint32_t id);
bool vexa_elf_new_file_data(vexa *handle);
bool vexa_elf_new_core_data(vexa *handle);
bool vexa_elf_new_section_data(vexa *handle, vexa_section *section);
bool riscv_elf_new_file_data(vexa *handle);

// ====================================================================
// r_info packing
// ====================================================================
constexpr uint64_t vexa_elf64_r_info(uint64_t symbol, uint64_t type) {
  return (symbol << 32) + type;
}
constexpr uint64_t vexa_elf64_r_sym(uint64_t info) { return info >> 32; }
constexpr uint64_t vexa_elf64_r_type(uint64_t info) { return info & 0xffffffffu; }
constexpr uint64_t vexa_elf32_r_info(uint64_t symbol, uint64_t type) {
  return (symbol << 8) | (type & 0xff);
}
constexpr uint64_t vexa_elf32_r_sym(uint64_t info) { return info >> 8; }
constexpr uint64_t vexa_elf32_r_type(uint64_t info) { return info & 0xff; }

// ====================================================================
// Record conversions (external <-> internal), one instance per class.
// All go through the handle's header byte-order slots.
// ====================================================================
void vexa_elf32_header_in(vexa *handle, const unsigned char *ext, elf_file_header *out);
void vexa_elf64_header_in(vexa *handle, const unsigned char *ext, elf_file_header *out);
void vexa_elf32_section_header_in(vexa *handle, const unsigned char *ext,
                                  elf_section_header *out);
void vexa_elf64_section_header_in(vexa *handle, const unsigned char *ext,
                                  elf_section_header *out);
void vexa_elf32_segment_header_in(vexa *handle, const unsigned char *ext,
                                  elf_segment_header *out);
void vexa_elf64_segment_header_in(vexa *handle, const unsigned char *ext,
                                  elf_segment_header *out);

bool vexa_elf32_symbol_in(vexa *handle, const void *ext, const void *shndx_ext,
                          elf_sym_entry *out);
bool vexa_elf64_symbol_in(vexa *handle, const void *ext, const void *shndx_ext,
                          elf_sym_entry *out);
void vexa_elf32_swap_symbol_out(vexa *handle, const elf_sym_entry *in, void *ext,
                                void *shndx_ext);
void vexa_elf64_swap_symbol_out(vexa *handle, const elf_sym_entry *in, void *ext,
                                void *shndx_ext);
void vexa_elf32_rel_in(vexa *handle, const unsigned char *ext, elf_reloc_entry *out);
void vexa_elf64_rel_in(vexa *handle, const unsigned char *ext, elf_reloc_entry *out);
void vexa_elf32_rela_in(vexa *handle, const unsigned char *ext, elf_reloc_entry *out);
void vexa_elf64_rela_in(vexa *handle, const unsigned char *ext, elf_reloc_entry *out);
// The 64-bit records decoded in place, by the handle's header_get_u64 and header_get_s64:
// vexa_elf64_rel_in and vexa_elf64_rela_in are these. A reader of many records takes the
// two routines once and decodes without a call through the vector.
inline void vexa_elf64_rel_decode(uint64_t (*get_u64)(const void *), const unsigned char *ext,
                                  elf_reloc_entry *out) {
  out->r_offset = vexa_slot_get64(get_u64, ext);
  out->r_info = vexa_slot_get64(get_u64, ext + 8);
  out->r_addend = 0;
}
inline void vexa_elf64_rela_decode(uint64_t (*get_u64)(const void *), int64_t (*get_s64)(const void *),
                                   const unsigned char *ext, elf_reloc_entry *out) {
  vexa_elf64_rel_decode(get_u64, ext, out);
  out->r_addend = vexa_slot_get_s64(get_s64, ext + 16);
}
void vexa_elf32_rel_out(vexa *handle, const elf_reloc_entry *in, unsigned char *ext);
void vexa_elf64_rel_out(vexa *handle, const elf_reloc_entry *in, unsigned char *ext);
void vexa_elf32_rela_out(vexa *handle, const elf_reloc_entry *in, unsigned char *ext);
void vexa_elf64_rela_out(vexa *handle, const elf_reloc_entry *in, unsigned char *ext);
void vexa_elf32_dyn_in(vexa *handle, const void *ext, elf_dyn_entry *out);
void vexa_elf64_dyn_in(vexa *handle, const void *ext, elf_dyn_entry *out);
void vexa_elf32_dyn_out(vexa *handle, const elf_dyn_entry *in, void *ext);
void vexa_elf64_dyn_out(vexa *handle, const elf_dyn_entry *in, void *ext);

// ====================================================================
// Recognition (probe and core slots), string tables
// ====================================================================
vexa_probe_cleanup vexa_elf32_probe_object(vexa *handle);
vexa_probe_cleanup vexa_elf64_probe_object(vexa *handle);
vexa_probe_cleanup vexa_elf32_probe_core(vexa *handle);
vexa_probe_cleanup vexa_elf64_probe_core(vexa *handle);
bool vexa_elf32_core_build_id(vexa *handle, uint64_t offset);
bool vexa_elf64_core_build_id(vexa *handle, uint64_t offset);
vexa *vexa_elf32_image_from_memory(vexa *templ, uint64_t header_address, uint64_t size,
                                   uint64_t *load_base,
                                   int (*read)(uint64_t, unsigned char *, uint64_t));
vexa *vexa_elf64_image_from_memory(vexa *templ, uint64_t header_address, uint64_t size,
                                   uint64_t *load_base,
                                   int (*read)(uint64_t, unsigned char *, uint64_t));

char *vexa_elf_load_strtab_section(vexa *handle, unsigned index);
const char *vexa_elf_string_at(vexa *handle, unsigned index, unsigned offset);
const char *vexa_elf_string_or_empty(vexa *handle, unsigned index, unsigned offset);
const char *vexa_elf_segment_type_name(uint32_t p_type);

// ====================================================================
// Sections from section headers
// ====================================================================
bool vexa_elf_build_section_from_header(vexa *handle, unsigned index);
bool vexa_elf_make_section_from_header(vexa *handle, elf_section_header *hdr,
                                       const char *name, unsigned index);
bool _vexa_elf_resolve_section_links(vexa *handle);
vexa_section *vexa_elf_section_by_index(vexa *handle, unsigned index);
bool vexa_elf_is_group_member(vexa *handle, vexa_section *section);
const char *vexa_elf_group_signature(vexa *handle, vexa_section *section);
const elf_special_section *vexa_elf_special_section_lookup(vexa *handle,
                                                           vexa_section *section);
const elf_special_section *vexa_elf_special_section_match(const char *name,
                                                          const elf_special_section *table,
                                                          bool rela);
bool vexa_elf_make_sections_from_segment(vexa *handle, elf_segment_header *phdr,
                                         unsigned index, const char *prefix);
// The 25 tables indexed by name[1] - 'b'; null for letters without one.
extern const elf_special_section *const vexa_elf_special_sections[25];

// ====================================================================
// Notes, core files, program properties
// ====================================================================
bool vexa_elf_parse_notes(vexa *handle, char *buffer, uint64_t size, uint64_t offset,
                          uint64_t align);
bool vexa_elf_read_note_block(vexa *handle, uint64_t offset, uint64_t size,
                              uint64_t align);
bool vexa_elf_owner_note(vexa *handle, elf_note_entry *note);
bool vexa_elf_spu_note_section(vexa *handle, elf_note_entry *note);

bool vexa_elf_core_note_section(vexa *handle, const char *name, uint64_t size,
                                uint64_t filepos);
char *vexa_elf_core_copy_string(vexa *handle, const char *bytes, size_t max);
bool vexa_elf_sections_for_segment(vexa *handle, elf_segment_header *phdr, unsigned index);
int64_t vexa_elf_program_header_bytes(vexa *handle);
int32_t vexa_elf_copy_program_headers(vexa *handle, elf_segment_header *destination);

const char *vexa_elf32_core_command(vexa *handle);
const char *vexa_elf64_core_command(vexa *handle);
int vexa_elf32_core_signal(vexa *handle);
int vexa_elf64_core_signal(vexa *handle);
int vexa_elf32_core_process_id(vexa *handle);
int vexa_elf64_core_process_id(vexa *handle);
bool vexa_elf32_core_matches_program(vexa *core, vexa *program);
bool vexa_elf64_core_matches_program(vexa *core, vexa *program);

// Input of the Linux process-information writers.
struct elf_linux_prpsinfo {
  char pr_state;
  char pr_sname;
  char pr_zomb;
  char pr_nice;
  uint32_t pr_flag;
  uint32_t pr_uid;
  uint32_t pr_gid;
  int32_t pr_pid;
  int32_t pr_ppid;
  int32_t pr_pgrp;
  int32_t pr_sid;
  char pr_fname[17];
  char pr_psargs[81];
};

// Note writers: each grows a C-heap buffer (realloc) and answers it with
// *size updated, or null on exhaustion (the old buffer is then the caller's).
char *vexa_elf_write_note(vexa *handle, char *buffer, int *size, const char *owner,
                          int type, const void *data, int data_size);
char *vexa_elf_write_register_note(vexa *handle, char *buffer, int *size,
                                   const char *section, const void *data, int data_size);
char *vexa_elf_write_prstatus(vexa *handle, char *buffer, int *size, long pid, int signal,
                              const void *registers);
char *vexa_elf_write_prpsinfo(vexa *handle, char *buffer, int *size, const char *program,
                              const char *arguments);
char *vexa_elf_write_linux_prpsinfo32(vexa *handle, char *buffer, int *size,
                                      const elf_linux_prpsinfo *info);
char *vexa_elf_write_linux_prpsinfo64(vexa *handle, char *buffer, int *size,
                                      const elf_linux_prpsinfo *info);

#define VEXA_ELF_REGISTER_NOTE_SECTIONS(X) \
  X(reg2, ".reg2") \
  X(reg_ppc_vmx, ".reg-ppc-vmx") \
  X(reg_ppc_vsx, ".reg-ppc-vsx") \
  X(reg_ppc_tar, ".reg-ppc-tar") \
  X(reg_ppc_ppr, ".reg-ppc-ppr") \
  X(reg_ppc_dscr, ".reg-ppc-dscr") \
  X(reg_ppc_ebb, ".reg-ppc-ebb") \
  X(reg_ppc_pmu, ".reg-ppc-pmu") \
  X(reg_ppc_tm_cgpr, ".reg-ppc-tm-cgpr") \
  X(reg_ppc_tm_cfpr, ".reg-ppc-tm-cfpr") \
  X(reg_ppc_tm_cvmx, ".reg-ppc-tm-cvmx") \
  X(reg_ppc_tm_cvsx, ".reg-ppc-tm-cvsx") \
  X(reg_ppc_tm_spr, ".reg-ppc-tm-spr") \
  X(reg_ppc_tm_ctar, ".reg-ppc-tm-ctar") \
  X(reg_ppc_tm_cppr, ".reg-ppc-tm-cppr") \
  X(reg_ppc_tm_cdscr, ".reg-ppc-tm-cdscr") \
  X(reg_xstate, ".reg-xstate") \
  X(reg_s390_high_gprs, ".reg-s390-high-gprs") \
  X(reg_s390_timer, ".reg-s390-timer") \
  X(reg_s390_todcmp, ".reg-s390-todcmp") \
  X(reg_s390_todpreg, ".reg-s390-todpreg") \
  X(reg_s390_ctrs, ".reg-s390-ctrs") \
  X(reg_s390_prefix, ".reg-s390-prefix") \
  X(reg_s390_last_break, ".reg-s390-last-break") \
  X(reg_s390_system_call, ".reg-s390-system-call") \
  X(reg_s390_tdb, ".reg-s390-tdb") \
  X(reg_s390_vxrs_low, ".reg-s390-vxrs-low") \
  X(reg_s390_vxrs_high, ".reg-s390-vxrs-high") \
  X(reg_s390_gs_cb, ".reg-s390-gs-cb") \
  X(reg_s390_gs_bc, ".reg-s390-gs-bc") \
  X(reg_arm_vfp, ".reg-arm-vfp") \
  X(reg_aarch_tls, ".reg-aarch-tls") \
  X(reg_aarch_hw_break, ".reg-aarch-hw-break") \
  X(reg_aarch_hw_watch, ".reg-aarch-hw-watch") \
  X(reg_aarch_sve, ".reg-aarch-sve") \
  X(reg_aarch_pauth, ".reg-aarch-pauth") \
  X(reg_arc_v2, ".reg-arc-v2") \
  X(reg_xfp, ".reg-xfp")
#define VEXA_ELF_DECLARE_REGISTER_WRITER(IDENT, SECTION)                       \
  char *vexa_elf_write_##IDENT##_note(vexa *handle, char *buffer, int *size,  \
                                      const void *data, int data_size);
// One writer per register note of a Linux core, named after its section
// (".reg-ppc-vmx" is written by vexa_elf_write_reg_ppc_vmx_note).
VEXA_ELF_REGISTER_NOTE_SECTIONS(VEXA_ELF_DECLARE_REGISTER_WRITER)
#undef VEXA_ELF_DECLARE_REGISTER_WRITER

bool riscv_elf_object_recognised(vexa *handle);
bool riscv_elf_read_prstatus_note(vexa *handle, elf_note_entry *note);
bool riscv_elf_read_psinfo_note(vexa *handle, elf_note_entry *note);
int riscv_elf_attr_arg_type(unsigned tag);

elf_property *_vexa_elf_get_property(vexa *handle, uint32_t type, uint32_t datasz);
bool _vexa_elf_parse_properties(vexa *handle, elf_note_entry *note);
bool elf_merge_gnu_properties(vexa_link_info *info, vexa *first, vexa *other,
                              elf_property *a, elf_property *b);
vexa *_vexa_elf_link_merge_properties(vexa_link_info *info);
void elf_write_gnu_properties(vexa *handle, unsigned char *buffer,
                              elf_property_list *list, uint64_t size, unsigned align);
uint64_t _vexa_elf_property_note_converted_size(vexa *input, vexa *output);
bool _vexa_elf_property_note_convert_contents(vexa *input, vexa_section *section,
                                              vexa *output, unsigned char **contents,
                                              uint64_t *size);

// ====================================================================
// Object attributes
// ====================================================================
void _vexa_elf_parse_attributes(vexa *handle, elf_section_header *hdr);
uint64_t vexa_elf_attr_section_size(vexa *handle);
void vexa_elf_set_obj_attr_contents(vexa *handle, unsigned char *buffer, uint64_t size);
obj_attribute *vexa_elf_set_attr_int(vexa *handle, int vendor, unsigned tag, uint32_t value);
obj_attribute *vexa_elf_set_attr_string(vexa *handle, int vendor, unsigned tag,
                                        const char *text);
obj_attribute *vexa_elf_set_attr_int_and_string(vexa *handle, int vendor, unsigned tag,
                                                uint32_t value, const char *text);
uint32_t vexa_elf_get_attr_int(vexa *handle, int vendor, unsigned tag);
int _vexa_elf_obj_attrs_arg_type(vexa *handle, int vendor, unsigned tag);
void _vexa_elf_copy_obj_attributes(vexa *input, vexa *output);
bool _vexa_elf_merge_common_attributes(vexa *input, vexa_link_info *info);
bool _vexa_elf_merge_unknown_low_tag(vexa *input, vexa *output, unsigned tag);
bool _vexa_elf_merge_unknown_tag_list(vexa *input, vexa *output);

// ====================================================================
// Symbol versions
// ====================================================================
void _vexa_elf_read_verdef(vexa *handle, const unsigned char *src,
                           elf_version_definition *dst);
void _vexa_elf_write_verdef(vexa *handle, const elf_version_definition *src,
                            unsigned char *dst);
void _vexa_elf_read_verdaux(vexa *handle, const unsigned char *src,
                            elf_version_definition_name *dst);
void _vexa_elf_write_verdaux(vexa *handle, const elf_version_definition_name *src,
                             unsigned char *dst);
void _vexa_elf_read_verneed(vexa *handle, const unsigned char *src,
                            elf_version_requirement *dst);
void _vexa_elf_write_verneed(vexa *handle, const elf_version_requirement *src,
                             unsigned char *dst);
void _vexa_elf_read_vernaux(vexa *handle, const unsigned char *src,
                            elf_version_requirement_version *dst);
void _vexa_elf_write_vernaux(vexa *handle, const elf_version_requirement_version *src,
                             unsigned char *dst);
void _vexa_elf_read_versym(vexa *handle, const unsigned char *src, uint16_t *dst);
void _vexa_elf_write_versym(vexa *handle, const uint16_t *src, unsigned char *dst);
bool _vexa_elf_load_version_tables(vexa *handle, bool default_definition);
// DT_SONAME of an ELF object handle; null until the linker records one.
const char *vexa_elf_soname_of(vexa *handle);
