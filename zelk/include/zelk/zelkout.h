// Output sections and where orphans go, assignments and linker-defined symbols, and the
// hooks every ELF emulation shares (needed libraries, dynamic sizing, build-id notes).
#pragma once

#include <cstdint>

#include "zelk/zelklang.h"

struct vexa;
struct vexa_section;
struct vexa_link_info;
struct vexa_link_hash_entry;

// ---------------------------------------------------------------------------------------
// Output sections, orphans, INSERT and OVERLAY (zelkout.cc)
// ---------------------------------------------------------------------------------------

// One kind of orphan: the table entry the ELF placement keeps per kind. The three positions
// are links that the next orphan of this kind goes after; orphan insertion advances them.
struct zelk_orphan_place {
  const char *name;
  uint32_t flags;
  zelk_out_section *os;  // the statement found for this kind (cached)
  vexa_section **section_link;  // in the output file's section list
  zelk_statement **stmt_link;  // in the statement tree
  zelk_out_section **os_link;  // in the output-section list
};

// Asks whether an existing output section is of the input section's kind (output handle,
// output section, input handle, input section).
typedef bool (*zelk_section_match_fn)(vexa *, vexa_section *, vexa *, vexa_section *);

// Creates the output section of a statement (installed as zelk_make_output_section).
void zelk_out_make_output_section(zelk_out_section *os, uint32_t flags);
void zelk_make_named_sections(zelk_expr_node *tree);
void zelk_place_orphans();
zelk_out_section *zelk_find_by_flags(vexa_section *section, uint32_t flags, zelk_out_section **exact,
                                     zelk_section_match_fn match);
zelk_out_section *zelk_insert_orphan(vexa_section *section, const char *name, int constraint,
                                     zelk_out_section *after, zelk_orphan_place *place, zelk_expr_node *address,
                                     zelk_stmt_list *children);
zelk_statement **zelk_statements_after(zelk_out_section *after);
void zelk_do_inserts();
void zelk_begin_overlay(zelk_expr_node *address, zelk_expr_node *subalign);
void zelk_begin_overlay_section(const char *name);
void zelk_end_overlay_section(zelk_fill_pattern *fill, zelk_phdr_ref *phdrs);
void zelk_end_overlay(zelk_expr_node *lma, int nocrossrefs, zelk_fill_pattern *fill, const char *region,
                      zelk_phdr_ref *phdrs, const char *lma_region);
void zelk_strip_empty_sections();
void zelk_clear_input_lists();
// The output sections' input lists were handed over to link orders.
extern bool zelk_input_lists_cleared;
// Slot 14 of the link callbacks.
bool zelk_segment_break(vexa_link_info *info, vexa *output, vexa_section *section, vexa_section *previous,
                        bool new_segment);
// --orphan-handling: 0 place, 1 discard, 2 warn, 3 error.
extern int zelk_orphan_handling;
// --unique without a pattern: every orphan gets an output section of its own.
extern int zelk_unique_orphan_sections;
// Parses the option's value ("%F" on anything else).
void zelk_set_orphan_handling(const char *value);
// a, b and c joined, in the statement pool.
char *zelk_pool_concat(const char *a, const char *b, const char *c = "");
// Whether an output section is (still) in the output file's section list.
bool zelk_section_in_output(const vexa_section *section);
// Forgets the orphan and overlay state of an earlier link (tests, new links).
void zelk_out_reset();

// ---------------------------------------------------------------------------------------
// Assignments, commons, start/stop symbols (zelkassign.cc)
// ---------------------------------------------------------------------------------------

// Octets of a data statement (QUAD, SQUAD, LONG, SHORT, BYTE); another kind is an internal
// error reported for the caller's source and routine.
uint32_t zelk_data_size(int type, const char *source, const char *routine);
uint64_t lang_do_assignments_1(zelk_statement *first, zelk_out_section *os, uint64_t dot, bool *found_end);
void zelk_do_assignments(int phase);
vexa_section *zelk_section_for_dot();
void zelk_add_required(const char *name);
void zelk_enter_undefined(const char *name);
// Enters the whole undefined chain (after the output is opened).
void zelk_enter_undefined_list();
void zelk_allocate_commons();
void zelk_define_start_stop(const char *name, vexa_section *section);
void zelk_start_stop_init();
void zelk_start_stop_undo();
void zelk_startof_sizeof_init();
void zelk_start_stop_finish();
// --require-defined names, newest first (checked at the end of the link).
extern zelk_undef_name *zelk_required_list;
// The evaluation context shared with the evaluator.
extern zelk_stmt_assignment *zelk_current_assignment;
extern zelk_out_section *zelk_current_assign_os;
extern bool zelk_prefer_next_section;
// Walks done so far (the evaluator keys definedness on the low bits).
void zelk_assign_reset();

// ---------------------------------------------------------------------------------------
// ELF emulation hooks (zelkelf.cc)
// ---------------------------------------------------------------------------------------

// One library looked for: who needs it (null: the output) and the name or candidate path.
struct zelk_needed_ref {
  vexa *by;
  const char *name;
};

extern char *build_id_style;  // --build-id style, heap text or null
void zelk_elf_post_parse_setup();
void zelk_elf_inputs_opened(int word_size);
// The RISC-V emulations pass no audit list, no dependency-audit list and no default interpreter.
void zelk_elf_allocation_pending(const char *audit, const char *depaudit, const char *default_interp);
bool zelk_elf_known_input_file(zelk_input_file *f);
bool zelk_elf_open_shared_library(const char *arch, zelk_input_file *f, zelk_search_dir *dir);
bool zelkelf_search_needed(const char *path, zelk_needed_ref *ref, int force, int word_size);
bool zelk_elf_try_library(zelk_needed_ref *ref, int force);
char *zelk_elf_prefix_sysroot(const char *path);
void zelk_elf_append_unique(char **list, const char *element);
bool zelk_elf_create_build_id_note(vexa *input);
bool zelk_elf_write_build_id_note(vexa *output);
// Orphans (ELF placement table).
zelk_out_section *zelk_elf_place_orphan_section(vexa_section *section, const char *name, int constraint);
void zelk_elf_orphans_pending();
void zelk_elf_reset();
