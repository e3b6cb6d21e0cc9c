// The DWARF display's settings, which each host fills in from its command line
// before it displays a file, and the array allocators with a checked size.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/stat.h>

// Wide output: long rows stay on one line (-W in yorrick and quirnel). The
// ELF display tool's own displays also read it to lift their 80-column limit.
extern int dwarf_wide;
// Extra consistency warnings (yorrick's -L).
extern int dwarf_lint;
// Additional checks of the range lists (--dwarf-check).
extern int dwarf_extra_checks;
// DIEs at this depth or deeper are not shown; -1 means no limit (--dwarf-depth).
extern int dwarf_depth_limit;
// The display starts with the DIE at this offset; 0 means from the start
// (--dwarf-start).
extern uint32_t dwarf_start_offset;
// The target's address size in bytes, for call frames and encoded pointers.
extern unsigned eh_pointer_size;

// count × size bytes from ostrum_alloc, or null when the product would not fit
// 64 bits. The element size is never 0.
void *alloc_array_or_null(uint64_t count, uint64_t size);
// The same, but a product that does not fit ends the program with status 1
// after "Attempt to allocate an array with an excessive number of elements".
void *alloc_array_or_die(uint64_t count, uint64_t size);

// ---- the section table ----

enum dwarf_display_index {
  DISP_DEBUG_ABBREV = 0,
  DISP_DEBUG_ARANGES,
  DISP_DEBUG_FRAME,
  DISP_DEBUG_INFO,
  DISP_DEBUG_LINE,
  DISP_DEBUG_PUBNAMES,
  DISP_PUBNAMES_EXT,
  DISP_EH_FRAME,
  DISP_DEBUG_MACINFO,
  DISP_DEBUG_MACRO,
  DISP_DEBUG_STR,
  DISP_DEBUG_LINE_STR,
  DISP_DEBUG_LOC,
  DISP_DEBUG_LOCLISTS,
  DISP_DEBUG_PUBTYPES,
  DISP_PUBTYPES_EXT,
  DISP_DEBUG_RANGES,
  DISP_DEBUG_RNGLISTS,
  DISP_STATIC_FUNC,
  DISP_STATIC_VARS,
  DISP_DEBUG_TYPES,
  DISP_WEAKNAMES,
  DISP_DEBUGGER_INDEX,
  DISP_DEBUG_NAMES,
  DISP_TRACE_INFO,
  DISP_TRACE_ABBREV,
  DISP_TRACE_ARANGES,
  DISP_DEBUG_INFO_DWO,
  DISP_DEBUG_ABBREV_DWO,
  DISP_DEBUG_TYPES_DWO,
  DISP_DEBUG_LINE_DWO,
  DISP_DEBUG_LOC_DWO,
  DISP_DEBUG_MACRO_DWO,
  DISP_DEBUG_MACINFO_DWO,
  DISP_DEBUG_STR_DWO,
  DISP_DEBUG_STR_OFFSETS,
  DISP_DEBUG_STR_OFFSETS_DWO,
  DISP_DEBUG_ADDR,
  DISP_DEBUG_CU_INDEX,
  DISP_DEBUG_TU_INDEX,
  DISP_DEBUGLINK,
  DISP_DEBUGALTLINK,
  DISP_SEPARATE_DEBUG_STR,
  DISP_COUNT
};

// One loaded debug section. The host fills name, file name, contents, address,
// size and its relocation data; the module reads them.
struct dwarf_section_image {
  const char *uncompressed_name;
  const char *compressed_name;  // "" where there is none
  const char *name;             // the one of the two the host found
  const char *file_name;
  uint8_t *start;
  uint64_t address;
  uint64_t size;
  dwarf_display_index abbrev_index;
  void *relocations;
  uint32_t relocation_count;
  void *host_data;
};

using dwarf_display_fn = int (*)(dwarf_section_image *section, void *file);

struct dwarf_display_entry {
  dwarf_section_image image;
  dwarf_display_fn display;
  int *enable;  // null: never displayed
  int relocate;
};

extern dwarf_display_entry dwarf_display_table[DISP_COUNT];

// ---- the display flags ----

enum { LINES_RAW = 1, LINES_DECODED = 2 };

extern int show_info, show_abbrevs, show_lines, show_pubnames, show_pubtypes, show_aranges, show_ranges;
extern int show_frames, show_frames_interp, show_macinfo, show_str, show_str_offsets, show_loc, show_addr;
extern int show_cu_index, show_links, follow_links, show_name_indexes, show_trace_info, show_trace_abbrevs;
extern int show_trace_aranges;

// -w/-W letters, --debug-dump=/--dwarf= names, and the option with no value.
void enable_dwarf_displays_by_letters(const char *letters);
void enable_dwarf_displays_by_names(const char *names);
void enable_all_dwarf_displays();

// Called once per main file before its sections are displayed: non-zero when
// separate debug files were opened (with follow_links).
int gather_separate_debug_files(void *file, const char *file_name);

// The separate debug files and DWO objects opened for the current main file,
// newest first; the display closes them through the host at the release.
struct separate_debug_file {
  void *handle;
  char *path;
  separate_debug_file *next;
};
extern separate_debug_file *separate_debug_files;

// The section indexes of the DWO object of a package that holds the section
// with this index: a list ended by 0, or null when there is none.
const uint32_t *find_dwo_section_set(void *file, uint32_t section_index);
// Called once per main file after all its displays; harmless when repeated.
void release_dwarf_display_state();

// ---- what each host program defines ----

int host_load_debug_section(int index, void *file);
void host_free_debug_section(int index);
int host_reloc_at_offset(dwarf_section_image *section, uint64_t offset);
void *host_open_debug_file(const char *path);
void host_close_debug_file(void *handle);
// The build ID (the NT_GNU_BUILD_ID note) of an opened debug file: non-zero
// with the bytes copied (at most capacity) and their count set; 0 when the
// file has none.
int host_debug_file_build_id(void *handle, uint8_t *buffer, size_t capacity, size_t *length);
// The status of the file an opened debug file reads (its descriptor's): non-zero with the
// record filled, 0 when there is none.
int host_debug_file_status(void *handle, struct stat *status);

// The module's own loader: the host's, then (with follow_links) the separate
// debug files.
int load_section_or_separate(int index, void *file);
int display_unsupported_section(dwarf_section_image *section, void *file);

// ---- register names ----

// The host chooses the names for a file's registers: yorrick by the ELF
// machine, quirnel by the library's architecture and machine codes.
void select_register_names_by_elf_machine(unsigned e_machine);
void select_register_names_by_arch(unsigned arch, unsigned long mach);

// ---- reading primitives ----

// status bit 0: the data ended before the last byte; bit 1: the value does
// not fit 64 bits.
uint64_t decode_leb128(const uint8_t *data, const uint8_t *end, bool is_signed, unsigned *length, int *status);
void *realloc_array_or_die(void *block, uint64_t count, uint64_t size);
void *calloc_array_or_die(uint64_t count, uint64_t size);
