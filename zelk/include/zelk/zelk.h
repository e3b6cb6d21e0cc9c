// The linker's run-wide records, its message printers and the script token codes.
// This header stays free of the object library's section header: several section flag
// names (LOAD, GROUP) are also script token names, so token codes live in zelk_tok.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct vexa;
struct vexa_section;
struct vexa_link_info;
struct vexa_link_hash_table;

// Script token codes, shared by the scanner, the parser and expression nodes.
namespace zelk_tok {
enum : int {
  INT = 258, NAME, LNAME, OREQ, ANDEQ, RSHIFTEQ, LSHIFTEQ, DIVEQ, MULTEQ, MINUSEQ, PLUSEQ,
  OROR, ANDAND, NE, EQ, GE, LE, RSHIFT, LSHIFT, UNARY, END, ALIGN_K, BLOCK, BIND, QUAD, SQUAD,
  LONG, SHORT, BYTE, SECTIONS, PHDRS, INSERT_K, AFTER, BEFORE, DATA_SEGMENT_ALIGN,
  DATA_SEGMENT_RELRO_END, DATA_SEGMENT_END, SORT_BY_NAME, SORT_BY_ALIGNMENT, SORT_NONE,
  SORT_BY_INIT_PRIORITY, SIZEOF_HEADERS, OUTPUT_FORMAT, FORCE_COMMON_ALLOCATION, OUTPUT_ARCH,
  INHIBIT_COMMON_ALLOCATION, FORCE_GROUP_ALLOCATION, SEGMENT_START, INCLUDE, MEMORY,
  REGION_ALIAS, ZELK_FEATURE, NOLOAD, DSECT, COPY, INFO, OVERLAY, DEFINED, TARGET_K, SEARCH_DIR,
  MAP, ENTRY, NEXT, SIZEOF, ALIGNOF, ADDR, LOADADDR, MAX_K, MIN_K, STARTUP, HLL, SYSLIB, FLOAT,
  NOFLOAT, NOCROSSREFS, NOCROSSREFS_TO, ORIGIN, FILL, LENGTH, CREATE_OBJECT_SYMBOLS, INPUT,
  GROUP, OUTPUT, CONSTRUCTORS, ALIGNMOD, AT, SUBALIGN, HIDDEN, PROVIDE, PROVIDE_HIDDEN,
  AS_NEEDED, CHIP, LIST, SECT, ABSOLUTE, LOAD, NEWLINE, ENDWORD, ORDER, NAMEWORD, ASSERT_K,
  LOG2CEIL, FORMAT, PUBLIC, DEFSYMEND, BASE, ALIAS, TRUNCATE, REL, INPUT_SCRIPT,
  INPUT_MRI_SCRIPT, INPUT_DEFSYM, CASE, EXTERN, START, VERS_TAG, VERS_IDENTIFIER, GLOBAL, LOCAL,
  VERSIONK, INPUT_VERSION_SCRIPT, KEEP, ONLY_IF_RO, ONLY_IF_RW, SPECIAL, INPUT_SECTION_FLAGS,
  ALIGN_WITH_INPUT, EXCLUDE_FILE, CONSTANT, INPUT_DYNAMIC_LIST
};
static_assert(INPUT_DYNAMIC_LIST == 387 && CONSTANT == 386 && KEEP == 379 && REL == 366);
}  // namespace zelk_tok

// Link-wide settings that the scripts and the model read.
struct zelk_config {
  int demand_paged = 1;
  int output_ok = 1;
  // Library messages that called themselves errors: a refusal of the library that one of
  // them explains is not said again.
  unsigned library_errors = 0;
  int build_ctor_tables = 1;
  int text_read_only = 1;
  int print_map_discarded = 1;
  char rpath_separator = ':';
  uint32_t split_by_reloc = ~0u;
  uint64_t split_by_file = ~0ull;
  int shared_supported = 0;
  int fatal_warnings = 0;
  int plain_numbers = 0;  // ZELK_FEATURE(SANE_EXPR)
  int only_cmd_line_lib_dirs = 0;  // -nostdlib: script SEARCH_DIRs are ignored
  int verbose = 0;
  int trace_files = 0;
  int sort_section = 0;  // --sort-section: 0 none, 1 name, 2 alignment
  int non_contiguous_regions = 0;
  int non_contiguous_regions_warnings = 0;
  uint64_t max_page_size = 0;
  uint64_t common_page_size = 0;
  // Set by the options and emulations (the driver and option parser, zelkmain.cc/zelkopts.cc).
  int separate_code = 0;
  int warn_common = 0;
  int warn_constructors = 0;
  int warn_multiple_gp = 0;
  int warn_once = 0;
  int warn_section_align = 0;
  int unique_orphans = 0;  // --unique without a section name
  int sort_common = 0;  // 0 none, 1 ascending, 2 descending
  int orphan_handling = 0;  // 0 place, 1 discard, 2 warn, 3 error
  int print_stats = 0;
  int report_plugin_symbols = 0;
  int dynamic_link = 0;  // some input may be a shared library
  uint64_t hash_size = 0;
  uint64_t small_data_size = 8;  // -G
  const char *map_name = nullptr;  // -Map / -M ("-" standard output)
  const char *dependency_file = nullptr;
  const char *default_script = nullptr;  // --default-script / -dT
  const char *soname = nullptr;
  const char *interpreter = nullptr;  // --dynamic-linker
  const char *filter_name = nullptr;  // -F
  const char **auxiliary_names = nullptr;  // -f, null-terminated
  char *rpath = nullptr;
  char *rpath_link = nullptr;
};

struct zelk_options {
  int warn_mismatch = 1;
  int warn_search_mismatch = 1;
  int check_section_addresses = -1;
  int force_common = 0;
  int force_group_allocation = 0;
  int no_define_common = 0;
  int print_output_format = 0;
  int endian = 0;  // 0 unset, 1 -EB, 2 -EL
  int constructors_sorted = 0;
  int float_choice = -1;  // FLOAT 1, NOFLOAT 0
  int headers_referenced = 0;
  int relocatable = 0;
  int accept_unknown_arch = 0;
  char path_separator = ':';
  int cref = 0;
  int print_memory_usage = 0;
  int force_exe_suffix = 0;
  int force_output = 0;  // --noinhibit-exec
  int embedded_relocs = 0;
  int version_printed = 0;
  const char *implib_name = nullptr;
};

struct zelk_run_state {
  int demangle = 1;
  const char *sysroot = "";
  const char *canonical_sysroot = nullptr;
  long canonical_sysroot_len = -1;
  const char *default_target = nullptr;
  int has_input_file = 0;
  FILE *script_handle = nullptr;
  int input_file_named = 0;  // some input file was named (the driver complains without)
};

extern zelk_config zelk_conf;
extern zelk_options zelk_opts;
extern zelk_run_state zelk_state;
extern vexa_link_info zelk_link_info;
// The map file (none until -Map or -M opens one).
extern FILE *zelk_map_file;
// Output handle of the link (none until the output is opened).
extern vexa *zelk_output_handle;

// ---------------------------------------------------------------------------------------
// Messages (zelkmisc.cc): the linker's own % conversions, %X and %F included.
// ---------------------------------------------------------------------------------------
void vfinfo(FILE *stream, const char *format, va_list args, bool warning);
void diag_print(const char *format, ...);
void info_print(const char *format, ...);
void map_print(const char *format, ...);
void file_print(FILE *stream, const char *format, ...);
void map_print_space();
void map_print_newline();
[[noreturn]] void internal_abort(const char *file, int line, const char *routine);
[[noreturn]] void internal_assert_fail(const char *file, int line);
// Releases the as-needed queue that map_print fills for "%!".
struct zelk_as_needed_note {
  zelk_as_needed_note *next;
  const char *soname;
  vexa *handle;
  const char *symbol;
};
extern zelk_as_needed_note *zelk_as_needed_queue;
// Forgets the last "in function" heading (for tests and new links).
void vfinfo_forget_position();
