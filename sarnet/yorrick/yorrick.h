// yorrick, the ELF display tool: the per-file record every display works on,
// the option flags and dump requests, and the passes of the per-object driver.
//
// The tool reads ELF files with its own bounded reader (reader.cc), never
// through the object-file library. Each display is one pass over an
// `elf_file_view`; a pass reports its own problems and answers whether it
// succeeded, and a failing pass never stops the ones after it.
#pragma once

#include <cstdint>
#include <cstdio>

// ---- ELF records, the same for both classes (32-bit fields widened) ----

struct elf_file_header {
  uint8_t e_ident[16];
  uint64_t e_entry, e_phoff, e_shoff;
  uint32_t e_version, e_flags;
  uint16_t e_type, e_machine;
  uint32_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};

struct elf_section_header {
  uint32_t sh_name, sh_type;
  uint64_t sh_flags, sh_addr, sh_offset, sh_size;
  uint32_t sh_link, sh_info;
  uint64_t sh_addralign, sh_entsize;
};

struct elf_segment_header {
  uint32_t p_type, p_flags;
  uint64_t p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align;
};

// st_shndx holds the real index: reserved 16-bit values are widened by
// 0xffff0000, SHN_XINDEX is replaced through the extended index section.
struct elf_symbol {
  uint64_t st_value, st_size;
  uint32_t st_name;
  uint8_t st_info, st_other;
  uint32_t st_shndx;
};

struct elf_reloc {
  uint64_t r_offset, r_info;
  int64_t r_addend;  // 0 for REL entries
};

struct elf_dynamic_entry {
  uint64_t d_tag, d_val;
};

struct compression_header {
  uint32_t ch_type;
  uint64_t ch_size, ch_addralign;
};

struct syminfo_entry {
  uint16_t bound_to, flags;
};

// ---- dump requests ----

enum : uint8_t {
  DUMP_HEX = 1,
  DUMP_DEBUG = 4,
  DUMP_STRING = 8,
  DUMP_RELOCATED = 16,
  DUMP_CTF = 32,
};

// Request bits per section number.
struct dump_request_table {
  uint8_t *entries;
  uint32_t length;
};

// A request by section name; the list is newest first.
struct named_dump_request {
  char *name;
  uint8_t bits;
  named_dump_request *next;
};

// ---- section groups ----

struct section_group_member {
  uint32_t section_index;
  section_group_member *next;
};

struct section_group {
  section_group_member *members;  // newest first
  uint32_t group_index;
};

struct symtab_index_node {
  elf_section_header *header;
  symtab_index_node *next;
};

// ---- the per-file record ----

// The PT_LOAD segments of a file indexed by address (reader.cc).
struct load_segment_index;
// Each section's relocation table and the symbol table those tables last read
// (apply_relocs.cc).
struct relocation_section_index;

// One ELF file, archive member or separate debug file. Created zeroed; owns
// every array and text it points to except `display_name` and the section
// references, which point into `sections`. Offsets are 64-bit throughout so
// that nothing past the first 4 GiB of a file is misread.
struct elf_file_view {
  const char *display_name;
  FILE *stream;
  uint64_t file_size;
  elf_file_header header;
  elf_section_header *sections;
  elf_segment_header *segments;
  load_segment_index *load_index;  // made on the first address lookup, dropped with `segments`
  char *section_names;
  uint64_t section_names_size;
  uint64_t member_offset;  // where the object starts in the file
  uint64_t member_size;
  uint64_t dynamic_offset;
  uint64_t dynamic_size;
  uint64_t dynamic_count;
  elf_dynamic_entry *dynamic_entries;
  elf_section_header *dynamic_string_section;
  char *dynamic_strings;
  uint64_t dynamic_strings_size;
  elf_section_header *dynamic_symbol_section;
  uint64_t dynamic_symbol_count;
  elf_symbol *dynamic_symbols;
  uint64_t version_tags[16];  // index 0x6fffffff - tag
  uint64_t syminfo_count;
  syminfo_entry *syminfo_entries;
  uint64_t syminfo_offset;
  uint64_t sysv_bucket_count, sysv_chain_count;
  uint64_t *sysv_buckets, *sysv_chains;
  uint64_t ghash_bucket_count, ghash_chain_count;
  uint64_t *ghash_buckets, *ghash_chains, *mips_xhash_values;
  uint64_t ghash_symbol_base;
  char interpreter[260];
  uint64_t dynamic_tag_values[32];
  uint64_t ghash_address, mips_xhash_address;
  symtab_index_node *symtab_index_sections;
  uint64_t group_count;
  section_group *groups;
  section_group **section_group_of;
  dump_request_table dump_requests;
  relocation_section_index *relocation_index;  // made on the first question, dropped with `sections`
};

// ---- option flags (13 display flags and the settings beside them) ----

extern int want_header, want_sections, want_section_details, want_groups, want_segments;
extern int want_dynamic, want_symbols, want_dyn_syms, want_relocs, want_unwind, want_versions;
extern int want_histogram, want_arch, want_notes, want_archive_index, want_dumps, want_all_debug;
extern int use_dynamic_info, no_truncation_marker, decompress_for_dump, checks_only, print_file_names;
extern char *ctf_parent_name, *ctf_symtab_name, *ctf_strtab_name;
extern dump_request_table command_line_dumps;
extern named_dump_request *named_dumps;

// ---- the command line (options.cc) ----

// The whole program; answers the exit status.
int yorrick_main(int argc, char **argv);
// Records a -x, -p, -R or --ctf value: a section number when the whole text is
// a non-negative number (decimal, 0x hexadecimal or 0 octal), else a name.
void parse_dump_request(const char *value, uint8_t bits);
// ORs bits into the entry of section n, growing the table when needed.
void set_dump_request(dump_request_table *table, uint32_t n, uint8_t bits);
// Frees the command-line requests (the tests call it between cases).
void free_command_line_dumps();

// ---- the per-object driver (driver.cc) ----

bool display_object(elf_file_view *file);
bool display_archive(elf_file_view *file, bool thin);
// Frees everything a record owns, not the record itself.
void free_file_view(elf_file_view *file);
// Frees the hash-table words the dynamic pass read (symbols.cc).
void free_hash_arrays(elf_file_view *file);
// Frees the dynamic symbols, the dynamic strings and the syminfo entries
// (sections.cc).
void free_dynamic_tables(elf_file_view *file);
// The string at an offset of the dynamic strings, or null when there is none
// there (dynamic.cc).
const char *dynamic_string(const elf_file_view *file, uint64_t offset);
// Frees the list of extended section index sections (sections.cc).
void free_symtab_index_list(elf_file_view *file);
// Drops the index of relocation tables by section and the symbols kept with
// it (apply_relocs.cc); called wherever the section headers are dropped.
void forget_relocation_index(elf_file_view *file);

// ---- the reading layer (reader.cc) ----

extern bool class_is_32bit;

enum address_mode {
  VALUE_HEX = 0,
  VALUE_DEC = 1,
  VALUE_DEC_5 = 2,
  VALUE_UNSIGNED = 3,
  VALUE_PREFIX_HEX = 4,
  VALUE_FULL_HEX = 5,
  VALUE_LONG_HEX = 6,
};

// size × count bytes at member_offset + offset, into buffer or a new block
// (one byte longer, zero-terminated); null after a message (none without a
// reason text).
void *read_file_data(void *buffer, elf_file_view *file, uint64_t offset, uint64_t size, uint64_t count,
                     const char *reason);
bool read_file_header(elf_file_view *file);
bool read_section_headers(elf_file_view *file, bool probe);
bool read_segment_headers(elf_file_view *file);
uint64_t virtual_to_file_offset(elf_file_view *file, uint64_t address, uint64_t size);
// The same lookup in the program headers already read, silently: false when
// they are not read or no PT_LOAD holds the range. The first PT_LOAD in table
// order whose start, rounded down to its alignment, is at or below the
// address and whose file bytes reach address + size answers; found through
// an index made on the first call, in time logarithmic in the segments.
bool find_load_offset(elf_file_view *file, uint64_t address, uint64_t size, uint64_t *offset);
// Frees the program headers and their index.
void free_segments(elf_file_view *file);
bool read_rel_entries(elf_file_view *file, uint64_t offset, uint64_t size, elf_reloc **entries, uint64_t *count);
bool read_rela_entries(elf_file_view *file, uint64_t offset, uint64_t size, elf_reloc **entries, uint64_t *count);
// The symbols of a symbol-table section (malloc'd), or null with count 0.
elf_symbol *read_symbols(elf_file_view *file, elf_section_header *section, uint64_t *count);
// The symbols and the strings of a symbol table; a string section that is
// refused (read_string_section) leaves the strings null and still succeeds.
bool read_symbols_and_strings(elf_file_view *file, elf_section_header *section, elf_symbol **symbols,
                              uint64_t *count, char **strings, uint64_t *strings_size);
// The contents of section `index` read as a table of names (malloc'd), with
// its size, or null with size 0. A section that is no string table (a
// damaged link or e_shstrndx naming code, say) is refused with an error:
// its bytes shown as names would pass for real ones.
char *read_string_section(elf_file_view *file, uint64_t index, const char *reason, uint64_t *size);
// number words of word_size bytes from the stream's position, as values.
uint64_t *read_dynamic_words(elf_file_view *file, uint64_t number, unsigned word_size);
// A new record with its header and section headers read, or null.
// READ_ERROR, when given, receives the system's reason when the file opened
// but its reading failed (0 otherwise).
elf_file_view *open_elf_file(const char *path, bool *not_ordinary = nullptr, int *read_error = nullptr);
unsigned read_compression_header(compression_header *out, const uint8_t *contents, uint64_t size);
bool inflate_section(uint8_t **contents, uint64_t expected_size, uint64_t *size);
// The name of a section by the record's name table: "<none>", "<no-strings>",
// "<corrupt>" or the text.
const char *section_name(const elf_file_view *file, const elf_section_header *section);
elf_section_header *find_section_by_name(elf_file_view *file, const char *name);
elf_section_header *find_section_in_set(elf_file_view *file, const char *name, const unsigned *set);
const char *section_display_name(const elf_file_view *file, const elf_section_header *section);
unsigned print_symbol_name(int width, const char *name);
void print_address_value(uint64_t value, address_mode mode);
// One of four rotating buffers holding the value in unsigned decimal.
const char *decimal_text(uint64_t value);
// Low-level checked seek within the file.
bool seek_file(elf_file_view *file, uint64_t position);

// ---- enumerator names (names.cc) ----

const char *machine_name(unsigned e_machine);
const char *osabi_name(const elf_file_view *file, unsigned value);
const char *file_type_name(unsigned e_type);
const char *symbol_type_name(const elf_file_view *file, unsigned type);
const char *dynamic_tag_name(const elf_file_view *file, uint64_t tag);
const char *ia64_section_type_name(const elf_file_view *file, uint32_t sh_type);
const char *section_flags_text(const elf_file_view *file, uint64_t flags);
const char *symbol_section_index_text(const elf_file_view *file, uint32_t index);
const char *version_flags_text(unsigned flags);
const char *machine_flags_text(const elf_file_view *file, uint32_t e_flags, unsigned e_machine);
const char *section_type_name(const elf_file_view *file, uint32_t sh_type);
const char *segment_type_name(const elf_file_view *file, uint32_t p_type);
// Seconds since 1970 as "YYYY-MM-DDThh:mm:ss" in UTC; false when the time is
// outside what the calendar conversion takes (before 1970 or after 3000).
bool format_utc_time(uint64_t seconds, char out[32]);
// An OpenVMS time (100 ns ticks since 1858-11-17) printed as a UTC time.
void show_openvms_time(uint64_t ticks);

// ---- the passes ----

bool display_file_header(elf_file_view *file);        // file_header.cc
bool dump_ctf_section(elf_file_view *file, elf_section_header *section);  // ctf.cc
bool display_section_headers(elf_file_view *file);    // sections.cc
bool display_section_groups(elf_file_view *file);     // sections.cc
bool display_program_headers(elf_file_view *file);    // segments.cc
bool display_dynamic_section(elf_file_view *file);    // dynamic.cc
bool display_syminfo(elf_file_view *file);            // dynamic.cc
bool display_symbol_tables(elf_file_view *file);      // symbols.cc
bool display_version_sections(elf_file_view *file);   // versions.cc
void display_symbol_row(elf_file_view *file, uint64_t index, const elf_symbol *symbols,
                        elf_section_header *section, const char *strings, uint64_t strings_size);
// A name offset at or past the end of its string table (`table`, or none
// when the strings have no section): the name cannot be shown, so the run
// fails, as the other readers of the suite fail on it.
void report_bad_string_offset(const elf_file_view *file, uint64_t offset, uint64_t size,
                              const elf_section_header *table);
enum version_kind { VERSION_HIDDEN, VERSION_PUBLIC, VERSION_NEEDED };
// Drops the version lookups kept for the object being displayed.
void forget_version_lookups();
const char *symbol_version_suffix(elf_file_view *file, bool is_dynamic, const char *strings,
                                  uint64_t strings_size, uint64_t index, const elf_symbol *symbol,
                                  version_kind *kind, unsigned *vna_other);

// The displays of the later passes. Each is the entry point
// the driver calls at its place in the pass order.
bool display_relocations(elf_file_view *file);
bool show_arm_unwind(elf_file_view *file);
bool show_ia64_unwind(elf_file_view *file);
bool show_hppa_unwind(elf_file_view *file);
bool display_section_dumps(elf_file_view *file);
bool show_note_sections(elf_file_view *file);
bool show_library_lists(elf_file_view *file);
bool show_arch_attributes(elf_file_view *file);
