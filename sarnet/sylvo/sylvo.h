// sylvo, the symbol lister: settings shared by the driver, the sorting and the
// three output formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct vexa;
struct vexa_symbol;
struct vexa_symbol_info;
struct vexa_elf_symbol;

enum sort_mode { SORT_NAME, SORT_NUMERIC, SORT_NONE, SORT_SIZE };

struct lister_settings {
  int format = 0;  // 0 bsd, 1 sysv, 2 posix
  sort_mode sort = SORT_NAME;
  bool reverse = false;
  int radix = 16;
  bool debug_syms = false;     // -a
  bool extern_only = false;    // -g
  bool undefined_only = false; // -u
  bool defined_only = false;
  bool special_syms = false;
  bool synthetic = false;
  bool dynamic = false;        // -D
  bool file_prefix = false;    // -A, -o
  bool print_size = false;     // -S
  bool print_armap = false;    // -s
  bool line_numbers = false;   // -l
  bool demangle = false;
  uint32_t demangle_flags = 3;
  bool with_versions = false;
  const char *target = nullptr;
  bool several_files = false;
  char radix_letter = 'x';     // conversion letter of the short debugging fields
};

extern lister_settings settings;

// What the symbol printers get for one symbol.
struct lister_symbol_info {
  const vexa_symbol_info *description;
  uint64_t size;
  const vexa_elf_symbol *elf_symbol;  // null unless an ordinary ELF symbol
};

// One output format: five printing routines.
struct output_style_table {
  void (*object_file_name)(const char *file_name);
  void (*archive_name)(const char *archive_name);
  void (*member_heading)(const char *archive_name, const char *member_name);
  void (*file_name_prefix)(vexa *archive, vexa *object);
  void (*symbol_fields)(const lister_symbol_info *info, vexa *object);
};

extern const output_style_table *output_style;

// Installs one of the three tables by the first letter of name (fatal otherwise).
int select_output_style(const char *name);
void choose_value_format(vexa *object);
void print_symbol_value(uint64_t value);
// The shown form of a name or other text from the file.
std::string shown_text(const char *text);
void lister_print_name(const char *format, const lister_symbol_info *info, const char *name, vexa *object);
void print_symbol_line(vexa *object, vexa_symbol *symbol, uint64_t size, vexa *archive);
// Sorts and prints one object's filtered compact entries (size sort drops
// symbols without size).
void sort_and_print_symbols(vexa *object, vexa_symbol **symbols, size_t count, vexa *archive);
// Forgets the line-number caches of the object just listed.
void reset_line_caches();

// main() of sylvo; tests call it in a forked process as well.
int sylvo_main(int argc, char **argv);
