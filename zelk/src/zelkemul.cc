// The emulation interface: the record in use, the choice by name, the two listings, one
// forwarder per operation slot and the defaults an emulation may install.
#include <cstdlib>
#include <cstring>

#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/services.h>
#include <vexa/target.h>

#include "zelk/zelkemul.h"
#include "zelk/zelkmap.h"
#include "zelk/zelkout.h"
#include "zelk/zelkphase.h"

// Routes the emulation-specific steps of a link to the record picked by name. choose_emulation has
// to succeed before a forwarder runs, because current_emulation starts null and the forwarders
// dereference it. Some slots are called without a test and so must be filled; others may be null
// and then give a fixed answer. The emul_default_* functions are ready-made slot fillers that work
// on zelk_link_info, zelk_conf and zelk_opts. Walks of zelk_emulation_list stop at its null end,
// so a new record goes before it.
const zelk_emulation *const zelk_emulation_list[] = {&elf32lriscv_emulation, &elf64lriscv_emulation, nullptr};
const zelk_emulation *current_emulation;


namespace {

bool output_relocatable() { return zelk_link_info.output_kind == LINK_OUTPUT_RELOCATABLE; }

}  // namespace

// Compares for an exact match after dropping a leading "vyx", so "vyxabc" and "abc" select the
// same record. On a miss current_emulation is left as it was, and the message shows the name as it
// was given.
void choose_emulation(const char *name) {
  const char *wanted = std::strncmp(name, "vyx", 3) == 0 ? name + 3 : name;
  for (const zelk_emulation *const *e = zelk_emulation_list; *e; ++e) {
    if (std::strcmp((*e)->emul_name, wanted) == 0) {
      current_emulation = *e;
      return;
    }
  }
  diag_print("%P: unrecognised emulation mode: %s\n", name);
  diag_print("Supported emulations: ");
  list_emulations(stderr);
  // %F is held back to this last call so that the list, which goes straight to stderr, is out
  // before the fatal mark takes effect.
  diag_print("%F\n");
}

void list_emulations(FILE *stream) {
  for (const zelk_emulation *const *e = zelk_emulation_list; *e; ++e) {
    if (e != zelk_emulation_list) std::fputc(' ', stream);
    std::fputs((*e)->emul_name, stream);
  }
}

void list_emulation_options(FILE *stream) {
  // Stays false when no record has an option printer, and the fallback line below is then the
  // whole output.
  bool any = false;
  for (const zelk_emulation *const *e = zelk_emulation_list; *e; ++e) {
    if (!(*e)->print_emul_options) continue;
    any = true;
    std::fprintf(stream, "%s: \n", (*e)->emul_name);
    (*e)->print_emul_options(stream);
  }
  if (!any) std::fputs("  no emulation specific options.\n", stream);
}

// ---- Forwarders ----

void emul_pre_parse_setup() { current_emulation->pre_parse_setup(); }
// The one-line forwarders here call their slot without a null test, so an emulation with nothing
// to do must still install something, such as emul_default_noop.
void emul_syslib_command(const char *name) { current_emulation->syslib_command(name); }
void emul_hll_command(const char *name) { current_emulation->hll_command(name); }
void emul_post_parse_setup() { current_emulation->post_parse_setup(); }
void emul_inputs_opened() { current_emulation->inputs_opened(); }
void emul_relocs_checked() { current_emulation->relocs_checked(); }
void emul_orphans_pending() { current_emulation->orphans_pending(); }
void emul_allocation_done() { current_emulation->allocation_done(); }
void emul_choose_output_arch() { current_emulation->choose_output_arch(); }
const char *emul_pick_default_target(int argc, char **argv) {
  return current_emulation->pick_default_target(argc, argv);
}
void emul_allocation_pending() { current_emulation->allocation_pending(); }
const char *emul_builtin_script(int *is_file) { return current_emulation->builtin_script(is_file); }
void emul_link_finished() { current_emulation->link_finished(); }

void emul_add_output_statements() {
  if (current_emulation->add_output_statements) current_emulation->add_output_statements();
}
// A missing slot and a slot that returns false look the same to the caller: the library was not
// handled.
bool emul_open_shared_library(const char *arch, zelk_input_file *f, zelk_search_dir *dir) {
  return current_emulation->open_shared_library && current_emulation->open_shared_library(arch, f, dir);
}
// Null comes back when the emulation has no placement of its own, so callers must be ready for it.
zelk_out_section *emul_place_orphan_section(vexa_section *s, const char *name, int constraint) {
  if (!current_emulation->place_orphan_section) return nullptr;
  return current_emulation->place_orphan_section(s, name, constraint);
}
void emul_define_emul_symbols() {
  if (current_emulation->define_emul_symbols) current_emulation->define_emul_symbols();
}
bool emul_parse_argument(int argc, char **argv) {
  return current_emulation->parse_argument && current_emulation->parse_argument(argc, argv);
}
void emul_extend_options(int short_count, char **short_options, int long_count, ostrum_long_option **long_options,
                         int two_dash_count, ostrum_long_option **two_dash_options) {
  if (current_emulation->extend_options)
    current_emulation->extend_options(short_count, short_options, long_count, long_options, two_dash_count,
                                      two_dash_options);
}
bool emul_handle_emul_option(int code) {
  return current_emulation->handle_emul_option && current_emulation->handle_emul_option(code);
}
bool emul_unknown_input_file(zelk_input_file *f) {
  return current_emulation->unknown_input_file && current_emulation->unknown_input_file(f);
}
bool emul_known_input_file(zelk_input_file *f) {
  return current_emulation->known_input_file && current_emulation->known_input_file(f);
}
bool emul_search_library_dirs(const char *name, zelk_input_file *f) {
  return current_emulation->search_library_dirs && current_emulation->search_library_dirs(name, f);
}
// Without a hook the pattern is passed through unchanged, so the result can replace the argument
// in either case.
zelk_vers_pattern *emul_version_pattern_hook(zelk_vers_pattern *pattern) {
  if (!current_emulation->version_pattern_hook) return pattern;
  return current_emulation->version_pattern_hook(pattern);
}
void emul_map_file_extra(vexa *output, vexa_link_info *info, FILE *map) {
  if (current_emulation->map_file_extra) current_emulation->map_file_extra(output, info, map);
}
// Unlike the other yes-or-no forwarders, an empty slot answers true here.
bool emul_ctf_before_layout() {
  if (!current_emulation->ctf_before_layout) return true;
  return current_emulation->ctf_before_layout();
}
void emul_ctf_strtab_hook(ctf_file *dict, vexa_symbol **symbols, size_t count, elf_strtab *strtab) {
  if (current_emulation->ctf_strtab_hook) current_emulation->ctf_strtab_hook(dict, symbols, count, strtab);
}

bool emul_map_symbol_printer(vexa_link_hash_entry *h, vexa_section *s) {
  if (current_emulation->map_symbol_printer) return current_emulation->map_symbol_printer(h, s);
  return default_map_symbol_printer(h, s);
}

// ---- Defaults ----

void emul_default_syslib(const char *) { info_print("%pS SYSLIB ignored\n", nullptr); }
void emul_default_hll(const char *) { info_print("%pS HLL ignored\n", nullptr); }
// Gives the slots that are called without a test something harmless to point at.
void emul_default_noop() {}

// The environment wins over the target named in the record. A variable set to an empty text still
// counts as set, because the test is for null alone.
const char *emul_default_pick_target(int, char **) {
  const char *from_env = std::getenv("TOLMERTARGET");
  return from_env ? from_env : current_emulation->default_target_name;
}

void emul_default_choose_output_arch() {
  // The handle in zelk_link_info is preferred and zelk_output_handle is the fallback. Both may be
  // null, hence the tests before each use.
  vexa *out = zelk_link_info.output_handle ? zelk_link_info.output_handle : zelk_output_handle;
  if (out && out->target && out->target->set_machine)
    out->target->set_machine(out, static_cast<uint32_t>(zelk_output_arch), static_cast<uint32_t>(zelk_output_machine));
  // Without an output target the default target's name is used, so page sizes can be handed over
  // before an output exists.
  const char *target = out && out->target ? out->target->target_name : zelk_state.default_target;
  if (!target) return;
  // Zero means that no size was chosen, and the target then keeps its own.
  // emul_default_post_parse_setup treats zero in the same way when it fills these fields.
  if (zelk_conf.max_page_size != 0) vexa_target_assign_max_page_size(target, zelk_conf.max_page_size);
  if (zelk_conf.common_page_size != 0) vexa_target_assign_common_page_size(target, zelk_conf.common_page_size);
}

void emul_default_link_finished() {
  // A relocatable output is left alone: its symbols stay on the sections they were defined in.
  if (output_relocatable()) return;
  vexa *out = zelk_link_info.output_handle ? zelk_link_info.output_handle : zelk_output_handle;
  if (out) _vexa_move_symbols_off_excluded_sections(out, &zelk_link_info);
}

// Makes the entry symbol a wanted reference and completes the page sizes. An entry named by the
// script counts for executables alone, while one from the command line counts for the other output
// kinds too.
void emul_default_post_parse_setup() {
  if (zelk_entry_symbol) {
    bool cmdline = zelk_entry_from_cmdline();
    bool executable = zelk_link_info.output_kind == LINK_OUTPUT_PDE || zelk_link_info.output_kind == LINK_OUTPUT_PIE;
    if (executable || cmdline) {
      bool number = false;
      if (cmdline) {
        const char *end = nullptr;
        vexa_parse_address(zelk_entry_symbol, &end, 0);
        // The text is an address when parsing consumed at least one character and reached the end.
        // "0x1000" passes and is not turned into an undefined symbol; "0x1000x" fails and is
        // treated as a name.
        number = end && end != zelk_entry_symbol && *end == 0;
      }
      if (!number) zelk_add_undefined(zelk_entry_symbol, cmdline);
    }
  }
  const char *target = zelk_state.default_target;
  // A size that is already set is kept. With no default target the field stays 0, which
  // emul_default_choose_output_arch takes as nothing to assign.
  if (zelk_conf.max_page_size == 0) zelk_conf.max_page_size = target ? vexa_target_max_page_size(target) : 0;
  if (zelk_conf.common_page_size == 0)
    zelk_conf.common_page_size = target ? vexa_target_common_page_size(target, zelk_link_info.relro) : 0;
}

void emul_default_inputs_opened() {
  // Starts from big-endian and clears the flag when something says little. The output target is
  // asked first, then the endian option, then the inputs; if none decides, the flag stays 1.
  zelk_link_info.big_endian_output = 1;
  vexa *out = zelk_link_info.output_handle ? zelk_link_info.output_handle : zelk_output_handle;
  uint32_t order = out && out->target ? out->target->data_endian : VEXA_ENDIAN_NONE;
  if (order == VEXA_ENDIAN_LITTLE) {
    zelk_link_info.big_endian_output = 0;
  } else if (order == VEXA_ENDIAN_NONE) {
    if (zelk_opts.endian == 2) {
      zelk_link_info.big_endian_output = 0;
    } else if (zelk_opts.endian == 0) {
      // The first loaded file that has both a handle and a target settles the order, and the break
      // ends the search even if that file is not little-endian.
      for (auto *f = reinterpret_cast<zelk_input_file *>(zelk_file_chain.head); f; f = f->next_loaded) {
        if (!f->handle || !f->handle->target) continue;
        if (f->handle->target->data_endian == VEXA_ENDIAN_LITTLE) zelk_link_info.big_endian_output = 0;
        break;
      }
    }
  }
}

void emul_default_allocation_pending() {
  if (!output_relocatable()) zelk_strip_empty_sections();
}

// Passes false to zelk_relax_sections once allocation is over.
void emul_default_allocation_done() {
  zelk_relax_sections(false);
}
