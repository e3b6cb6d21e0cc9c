// The dumper's settings and the entry points its displays share. The settings
// are written only while the command line is read; from then on the per-file
// displays only read them (the -j entries' seen marks excepted).
#pragma once

#include <cstdint>
#include <cstdio>

struct vexa;
struct vexa_section;
struct vexa_symbol;
struct vexa_reloc;
struct disasm_info;

constexpr uint64_t kNoAddress = ~uint64_t{0};

// One -j entry; the list is kept newest first.
struct section_select_entry {
  section_select_entry *next;
  const char *name;
  int seen;
};

struct dumper_settings {
  // Actions.
  bool archive_headers = false;    // -a
  bool file_header = false;        // -f
  bool private_headers = false;    // -p
  bool section_headers = false;    // -h
  bool symbol_table = false;       // -t
  bool dynamic_symbols = false;    // -T
  bool relocations = false;        // -r
  bool dynamic_relocs = false;     // -R
  bool section_contents = false;   // -s
  bool disassemble = false;        // -d and the options that imply it
  bool disassemble_all = false;    // -D
  bool debugging = false;          // -g
  bool debugging_tags = false;     // -e
  bool stabs = false;              // -G
  bool dwarf = false;              // -W, --dwarf
  bool ctf = false;                // --ctf
  bool format_matrix = false;      // -i
  bool version = false;            // -v, -V
  const char *private_options = nullptr;  // -P

  // Modifiers.
  bool demangle = false;           // -C
  bool file_offsets = false;       // -F
  bool line_numbers = false;       // -l
  bool source = false;             // -S
  bool wide = false;               // -w
  bool zero_blocks = false;        // -z
  int inlines = 0;                 // --inlines
  int file_start_context = 0;      // --file-start-context
  int special_syms = 0;            // --special-syms
  int prefix_addresses = 0;        // --prefix-addresses
  int no_addresses = 0;            // --no-addresses
  bool suppress_file_format = false;  // --dwarf-start
  int show_raw_insn = 0;           // 1 --show-raw-insn, -1 --no-show-raw-insn
  uint32_t demangle_flags = 3;     // parameters and qualifiers; 0x40000 lifts the recursion limit

  uint64_t start_address = kNoAddress;
  uint64_t stop_address = kNoAddress;
  int64_t adjust_vma = 0;
  int endian = 2;                  // 0 big, 1 little, 2 none
  int insn_width = 0;
  const char *prefix = nullptr;
  int prefix_length = 0;
  int prefix_strip = 0;
  char *source_comment = nullptr;
  const char *machine = nullptr;   // -m
  const char *target = nullptr;    // -b
  char *disassembler_options = nullptr;  // -M
  const char *disassemble_symbol = nullptr;  // --disassemble=SYM
  char *ctf_section = nullptr;
  char *ctf_parent = nullptr;
  bool visualize_jumps = false;
  bool jump_color = false;
  bool jump_extended_color = false;

  char **include_paths = nullptr;  // -I, in command-line order
  int include_path_count = 0;
  section_select_entry *sections = nullptr;  // -j, newest first

  int exit_status = 0;
};

extern dumper_settings settings;

// Per-object state filled by dump_object and emptied at its end.
struct object_state {
  vexa *handle = nullptr;
  vexa_symbol **symbols = nullptr;
  int32_t symbol_count = 0;
  vexa_symbol **dynamic_symbols = nullptr;
  int32_t dynamic_symbol_count = 0;
  vexa_symbol *synthetic_symbols = nullptr;
  int32_t synthetic_count = 0;
};

extern object_state current_object;

// The per-argument driver and the walk of archives (dump_file.cc).
void dump_input_file(const char *name, const char *target, bool last);
void dump_archive_or_object(vexa *handle, int level);
void dump_object(vexa *handle, bool main_file);
bool section_is_selected(const vexa_section *section);
// The -j entry of that name, or null (main.cc).
section_select_entry *find_section_selection(const char *name);
// A handle's file name for messages; "" when it has none.
const char *file_name_of(const vexa *handle);
// The name messages give the file: a member with its archive, "lib.a(m.o)",
// so that a fault in one member of many is found (valid until the next call).
const char *message_name_of(vexa *handle);
// The name itself when it is plain printable ASCII, "" for none, else its
// shown form (elfhelp/shown_text.h; valid until the next call).
const char *printable_text(const char *text);
// The whole contents of the named section (malloc'd), or null: a missing
// section is said on standard output, a failed read is an error (status 1).
uint8_t *read_whole_section(vexa *handle, const char *name, uint64_t *size);
const char *escape_control_chars(const char *text);
// The symbol table a file's relocations are read with: the dumped object's own, or, for
// another file (a separate debug file whose sections the display reads), a table kept
// until release_kept_symbols, called when that file is closed.
vexa_symbol **relocation_symbols_of(vexa *handle);
void release_kept_symbols(const vexa *handle);

// Symbol and relocation displays (dump_symbols.cc).
void dump_symbol_table(bool dynamic);
// With an output record the name goes through that record's print function.
void print_symbol_name(vexa *handle, disasm_info *output, vexa_symbol *symbol);
void dump_section_relocs(vexa *handle, vexa_section *section, void *unused);
void dump_dynamic_relocs(vexa *handle);
void dump_reloc_rows(vexa *handle, vexa_section *section, vexa_reloc **relocs, int64_t count);
int compare_relocs_by_address(const void *a, const void *b);

// Section contents (dump_contents.cc).
void dump_section_contents(vexa *handle, vexa_section *section, void *unused);

// Disassembly of the object's sections (disassemble.cc), for -d, -D and the
// options that imply them.
void disassemble_object(vexa *handle);

// Source and line interleave (source_lines.cc): -l headings and -S source
// text before an instruction; the state is emptied at each object's start.
// The lookup itself counts a "DWARF error: " it reports towards status 1.
void reset_source_lines();
void show_source_line(vexa *handle, vexa_section *section, uint64_t offset);
bool locate_source_line_watched(vexa *handle, vexa_section *section, uint64_t offset, const char **file,
                                const char **function, uint32_t *line, uint32_t *discriminator);

// The DWARF display of one object, -W and --dwarf (dwarf_host.cc).
void dump_dwarf_sections(vexa *handle);

// The CTF display of --ctf (ctf_display.cc).
void dump_ctf_display(vexa *handle);

// The stabs dump of -G and the debugging model of -g and -e (debug_displays.cc).
void dump_stabs_display(vexa *handle);
void dump_debugging_info(vexa *handle);

// main() of quirnel; tests call it in a forked process as well.
int quirnel_main(int argc, char **argv);
