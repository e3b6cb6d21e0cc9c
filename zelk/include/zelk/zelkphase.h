// The link phases from opening the output to the entry point, program headers, section
// sizing and the relaxation loop, link orders and the final write, segment mapping, and the
// callbacks through which the object-file library reports link events to the linker.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "zelk/zelklang.h"

struct vexa;
struct vexa_section;
struct vexa_link_info;
struct vexa_link_callbacks;
struct vexa_symbol;
struct elf_strtab;
struct ctf_file;

// ---------------------------------------------------------------------------------------
// Link phases and program headers (zelkphase.cc)
// ---------------------------------------------------------------------------------------

// One PHDRS entry, in script order.
struct zelk_phdr {
  zelk_phdr *next;
  const char *name;
  uint32_t type;
  uint32_t filehdr;
  uint32_t phdrs;
  zelk_expr_node *at;
  zelk_expr_node *flags;
};
extern zelk_phdr *zelk_phdr_list;

// --version-exports-section NAME (null when not given).
extern const char *zelk_version_exports_section;
// log2 of the output's octets per addressable unit (0 for byte-addressed machines).
extern int zelk_addr_shift;
// The entry name pushed in front of the roots when no entry was named, and the section
// whose address stands in for a missing entry symbol.
extern const char *zelk_default_entry;
extern const char *zelk_entry_section;

// The whole phase sequence; called once by the driver after parsing.
void run_link_phases();
// The output target name the link will use (explicit, script, first input, default).
const char *zelk_pick_output_target();
void zelk_new_phdr(const char *name, zelk_expr_node *type, int filehdr, int phdrs, zelk_expr_node *at,
                   zelk_expr_node *flags);
// Single steps, exposed for the emulations and tests.
void zelk_check_input_archs();
// An ELF input whose class is not the output's: its symbols, relocations and section headers
// have another shape, so nothing of it can go into this output.
bool zelk_of_other_elf_class(const vexa *in, const vexa *out);
void zelk_record_phdrs();
void zelk_check_section_addresses();
void zelk_set_entry_point();
// --check-sections is in force (the default, except for relocatable output).
bool zelk_check_sections_in_force();
// Forgets the phase state of an earlier link (tests, new links).
void zelk_phase_reset();

// ---------------------------------------------------------------------------------------
// Sizing and relaxation (zelksize.cc)
// ---------------------------------------------------------------------------------------

// Sizing passes not in the mark phase, counted from 1 for the first real pass.
extern uint32_t zelk_size_iteration;

uint64_t lang_size_sections_1(zelk_statement **list, zelk_out_section *os, zelk_fill_pattern *fill, uint64_t dot,
                              bool *relax, bool check_regions);
// Inserts (or reuses) a padding statement at *position, the link that holds the statement
// the padding goes in front of; holder is the statement whose next field that link is
// (null at the head of a list).
void zelk_insert_padding(zelk_statement **position, zelk_statement *holder, zelk_fill_pattern *fill, uint64_t size,
                         vexa_section *output, uint64_t dot);
void zelk_size_pass(bool *relax, bool check_regions);
// Set by an emulation whose relaxation can tell that a section will change no more: the
// relaxation slot it speaks for and the test. Within the relaxation trips, a run of such
// sections that starts where the walk before started it is given the offsets that walk
// gave (see `lang_size_sections_1`). Both null: every walk sizes every section.
// linker_made_fixed: the emulation sizes no linker-made section within the trips (its
// dynamic sections are sized before them), so such sections may join runs as well.
struct zelk_relax_settled_test {
  bool (*relax)(vexa *, vexa_section *, vexa_link_info *, bool *);
  bool (*settled)(const vexa_section *, const vexa_link_info *);
  bool linker_made_fixed;
};
extern zelk_relax_settled_test zelk_relax_settled;
void zelk_size_sections(bool *relax, bool check_regions);
// carry_runs: the caller may call again at once, with nothing changed in between that the
// sizing reads but the size of the program headers (which moves sections, as relaxation
// does): the records of settled runs are kept for the first walk of that call. The caller
// forgets them with zelk_forget_settled_runs when it is done.
void zelk_relax_sections(bool need_layout, bool carry_runs = false);
void zelk_forget_settled_runs();
void zelk_find_relro_sections();
// Forgets the sizing state of an earlier link.
void zelk_size_reset();

// ---------------------------------------------------------------------------------------
// Link orders, final write, segment mapping (zelkwrite.cc)
// ---------------------------------------------------------------------------------------

void build_link_order(zelk_statement *s);
void zelk_write_output();
// Called by the ELF emulations' allocation-done hook.
void zelk_elf_map_segments(bool need_layout);
// The emulations' CTF slots: ELF output writes its CTF late; sharing strings is not built.
bool zelk_elf_ctf_before_layout();
void zelk_elf_ctf_strtab_hook(ctf_file *dict, vexa_symbol **symbols, size_t count, elf_strtab *strtab);

// ---------------------------------------------------------------------------------------
// Link callbacks and diagnostics policy (zelkcall.cc)
// ---------------------------------------------------------------------------------------

// The 17 slots the link record points at.
extern const vexa_link_callbacks zelk_link_callbacks;
// Relocation-overflow reports left: 10 at start, -2 without limit (--verbose), -1 when spent.
extern int zelk_overflow_countdown;
// The library's error and assertion handlers; each passes on to the handler it replaced.
void library_error_hook(const char *format, va_list args);
void library_assert_hook(const char *format, const char *version, const char *file, int line);
// Installs both hooks, keeping the handlers they replace (the driver calls it once).
void zelk_install_library_hooks();
// Name tables of the link record.
void add_traced_symbol(const char *name);
void add_wrapped_symbol(const char *name);
void add_ignored_symbol(const char *name, vexa_link_info *info);
void read_retained_symbols(const char *file);
// Forgets the repeat state of an earlier link.
void zelk_callbacks_reset();
