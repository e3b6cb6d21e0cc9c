// Emulations: the target-specific side of a link, packaged as a record of 31 slots. The
// generic linker reaches the target only through the emul_ forwarders below, one per
// operation slot; an optional slot left empty gives a fixed neutral answer.
#pragma once

#include <cstddef>
#include <cstdio>

#include "zelk/zelklang.h"

struct ostrum_long_option;
struct vexa_link_hash_entry;
struct vexa_symbol;
struct elf_strtab;
struct ctf_file;
struct zelk_vers_pattern;

struct zelk_emulation {
  void (*pre_parse_setup)();                                                  // 0
  void (*syslib_command)(const char *name);                                   // 1
  void (*hll_command)(const char *name);                                      // 2
  void (*post_parse_setup)();                                                 // 3
  void (*inputs_opened)();                                                    // 4
  void (*relocs_checked)();                                                   // 5
  void (*orphans_pending)();                                                  // 6
  void (*allocation_done)();                                                  // 7
  void (*choose_output_arch)();                                               // 8
  const char *(*pick_default_target)(int argc, char **argv);                  // 9
  void (*allocation_pending)();                                               // 10
  const char *(*builtin_script)(int *is_file);                                // 11
  const char *emul_name;                                                      // 12
  const char *default_target_name;                                            // 13
  void (*link_finished)();                                                    // 14
  void (*add_output_statements)();                                            // 15
  bool (*open_shared_library)(const char *arch, zelk_input_file *f, zelk_search_dir *dir);  // 16
  zelk_out_section *(*place_orphan_section)(vexa_section *s, const char *name, int constraint);  // 17
  void (*define_emul_symbols)();                                              // 18
  bool (*parse_argument)(int argc, char **argv);                              // 19
  // Short-option string and both long-option tables, each grown in place (ostrum_alloc'd).
  void (*extend_options)(int short_count, char **short_options, int long_count, ostrum_long_option **long_options,
                         int two_dash_count, ostrum_long_option **two_dash_options);  // 20
  bool (*handle_emul_option)(int code);                                       // 21
  bool (*unknown_input_file)(zelk_input_file *f);                             // 22
  void (*print_emul_options)(FILE *stream);                                   // 23
  bool (*known_input_file)(zelk_input_file *f);                               // 24
  bool (*search_library_dirs)(const char *name, zelk_input_file *f);          // 25
  zelk_vers_pattern *(*version_pattern_hook)(zelk_vers_pattern *pattern);     // 26
  void (*map_file_extra)(vexa *output, vexa_link_info *info, FILE *map);      // 27
  bool (*ctf_before_layout)();                                                // 28
  void (*ctf_strtab_hook)(ctf_file *dict, vexa_symbol **symbols, size_t count, elf_strtab *strtab);  // 29
  bool (*map_symbol_printer)(vexa_link_hash_entry *h, vexa_section *s);       // 30
};

// The emulations built in, null-terminated: elf32lriscv first, then elf64lriscv.
extern const zelk_emulation *const zelk_emulation_list[];
// The emulation in use; null until choose_emulation.
extern const zelk_emulation *current_emulation;

// Makes the named emulation current; a leading "vyx" is skipped. An unknown name is fatal.
void choose_emulation(const char *name);
// The emulation names separated by one blank, nothing after the last.
void list_emulations(FILE *stream);
// Every emulation's own option help, or "  no emulation specific options.\n".
void list_emulation_options(FILE *stream);

// Forwarders (slot 23 has none: the option listing reads it directly).
void emul_pre_parse_setup();
void emul_syslib_command(const char *name);
void emul_hll_command(const char *name);
void emul_post_parse_setup();
void emul_inputs_opened();
void emul_relocs_checked();
void emul_orphans_pending();
void emul_allocation_done();
void emul_choose_output_arch();
const char *emul_pick_default_target(int argc, char **argv);
void emul_allocation_pending();
const char *emul_builtin_script(int *is_file);
void emul_link_finished();
void emul_add_output_statements();
bool emul_open_shared_library(const char *arch, zelk_input_file *f, zelk_search_dir *dir);
zelk_out_section *emul_place_orphan_section(vexa_section *s, const char *name, int constraint);
void emul_define_emul_symbols();
bool emul_parse_argument(int argc, char **argv);
void emul_extend_options(int short_count, char **short_options, int long_count, ostrum_long_option **long_options,
                         int two_dash_count, ostrum_long_option **two_dash_options);
bool emul_handle_emul_option(int code);
bool emul_unknown_input_file(zelk_input_file *f);
bool emul_known_input_file(zelk_input_file *f);
bool emul_search_library_dirs(const char *name, zelk_input_file *f);
zelk_vers_pattern *emul_version_pattern_hook(zelk_vers_pattern *pattern);
void emul_map_file_extra(vexa *output, vexa_link_info *info, FILE *map);
bool emul_ctf_before_layout();
void emul_ctf_strtab_hook(ctf_file *dict, vexa_symbol **symbols, size_t count, elf_strtab *strtab);
bool emul_map_symbol_printer(vexa_link_hash_entry *h, vexa_section *s);

// Defaults an emulation may install or call.
void emul_default_syslib(const char *name);
void emul_default_hll(const char *name);
void emul_default_noop();
const char *emul_default_pick_target(int argc, char **argv);
void emul_default_choose_output_arch();
void emul_default_link_finished();
void emul_default_post_parse_setup();
void emul_default_inputs_opened();
void emul_default_allocation_pending();
void emul_default_allocation_done();

// The two RISC-V ELF emulations.
extern const zelk_emulation elf32lriscv_emulation;
extern const zelk_emulation elf64lriscv_emulation;
// Option codes the RISC-V emulations add.
inline constexpr int ZELK_OPTION_BUILD_ID = 407;
inline constexpr int ZELK_OPTION_COMPRESS_DEBUG = 409;
inline constexpr int ZELK_OPTION_EH_FRAME_HDR = 410;
inline constexpr int ZELK_OPTION_NO_EH_FRAME_HDR = 411;
