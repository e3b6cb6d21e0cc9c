// Script assignments and data statements evaluated over the statement tree with dot, the
// section a dot assignment outside output sections belongs to, undefined and required
// symbols, common symbols, and the start/stop, .startof./.sizeof. symbols of sections.
#include <cstring>
#include <vector>

#include <vexa/elf/elf-data.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "zelk/zelkmap.h"
#include "zelk/zelkout.h"

zelk_undef_name *zelk_required_list;
zelk_stmt_assignment *zelk_current_assignment;
zelk_out_section *zelk_current_assign_os;
bool zelk_prefer_next_section;

namespace {

// Every symbol the start/stop and .startof./.sizeof. rules defined.
std::vector<vexa_link_hash_entry *> *start_stop_list;

std::vector<vexa_link_hash_entry *> &start_stop() {
  if (!start_stop_list) start_stop_list = new std::vector<vexa_link_hash_entry *>();
  return *start_stop_list;
}

bool allocated_not_tls(const vexa_section *s) { return (s->flags & ALLOC) && !(s->flags & THREAD_LOCAL); }

// From an output section: back over sections that cannot hold dot, then forwards to the
// first allocated one.
vexa_section *section_from(vexa_section *s) {
  vexa *out = zelk_output_handle;
  while (s && ((s->flags & EXCLUDE) || !allocated_not_tls(s) || !zelk_section_in_output(s))) s = s->prev_section;
  if (!s && out) s = out->first_section;
  while (s && !allocated_not_tls(s)) s = s->next_section;
  return s ? s : vexa_abs_section;
}

bool name_is_c_identifier(const char *name) {
  if (!*name) return false;
  for (const char *p = name; *p; ++p) {
    char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// The first input section below `first` with this name (walking nested lists).
vexa_section *first_input_named(zelk_statement *first, const char *name) {
  std::vector<zelk_statement *> stack;
  zelk_statement *s = first;
  for (;;) {
    for (; s; s = s->next) {
      if (s->kind == stmt_input_section) {
        vexa_section *in = reinterpret_cast<zelk_stmt_input_section *>(s)->section;
        if (std::strcmp(in->name, name) == 0) return in;
      } else if (s->kind == stmt_wild || s->kind == stmt_group) {
        zelk_stmt_list *c = s->kind == stmt_wild ? &reinterpret_cast<zelk_wild *>(s)->children
                                                 : &reinterpret_cast<zelk_stmt_group *>(s)->children;
        stack.push_back(s->next);
        s = c->head;
        break;
      }
    }
    if (s) continue;
    if (stack.empty()) return nullptr;
    s = stack.back();
    stack.pop_back();
  }
}

struct common_pass {
  int kind;  // 0 everything, 1 alignment at least power, 2 at most power
  uint32_t power;
};

bool allocate_one_common(vexa_link_hash_entry *h, void *data) {
  auto *pass = static_cast<common_pass *>(data);
  if (h->state != LINK_COMMON) return true;
  uint32_t power = h->u.common.info ? h->u.common.info->align_log2 : 0;
  if (pass->kind == 1 && power < pass->power) return true;
  if (pass->kind == 2 && power > pass->power) return true;
  vexa *out = zelk_output_handle;
  uint64_t size = h->u.common.size;
  if (!out->target->allocate_common || !out->target->allocate_common(out, &zelk_link_info, h))
    diag_print("%F%P: could not define common symbol `%pT': %E\n", h->root.key);
  if (zelk_map_file && (h->state == LINK_DEFINED || h->state == LINK_DEFINED_WEAK))
    zelk_print_common(h->root.key, size, h->u.def.section);
  return true;
}

void walk_commons(common_pass pass) {
  vexa_link_walk_symbols(zelk_link_info.link_table, allocate_one_common, &pass);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The assignment walk
// ---------------------------------------------------------------------------------------

uint32_t zelk_data_size(int type, const char *source, const char *routine) {
  switch (type) {
    case zelk_tok::QUAD:
    case zelk_tok::SQUAD: return 8;
    case zelk_tok::LONG: return 4;
    case zelk_tok::SHORT: return 2;
    case zelk_tok::BYTE: return 1;
    default: internal_abort(source, __LINE__, routine);
  }
}

namespace {
constexpr int kLookAhead = 8;

// Whether the walk reads the dot it reaches a statement with. Input sections and padding
// only move it, and so does a wild statement (whose list holds only input sections and
// the padding put between them); an output section with a section of its own starts from
// that section's address. Every other statement, and any kind the walk does not know
// (which it refuses), reads it.
bool reads_dot(const zelk_statement *s) {
  switch (s->kind) {
    case stmt_input_section:
    case stmt_padding:
    case stmt_wild:
    case stmt_address:
    case stmt_fill:
    case stmt_input_file:
    case stmt_insert:
    case stmt_output_file:
    case stmt_target:
    case stmt_object_symbols: return false;
    case stmt_output_section: {
      const auto *o = reinterpret_cast<const zelk_out_section *>(s);
      return o->made_section == nullptr || o->ignored;
    }
    default: return true;
  }
}

uint64_t assignments_walk(zelk_statement *first, zelk_out_section *os, uint64_t dot, bool *found_end,
                          bool result_needed);
}  // namespace

uint64_t lang_do_assignments_1(zelk_statement *first, zelk_out_section *os, uint64_t dot, bool *found_end) {
  return assignments_walk(first, os, dot, found_end, true);
}

namespace {

// The walk of one statement list. Past the last statement of the list that reads dot, and
// when the caller does not use the dot the list ends with, the statements that only move
// dot are passed over: an output section's input sections (a hundred thousand in a link
// of many small sections, each visited in every pass of relaxation) are read only where an
// assignment after them needs their sizes.
uint64_t assignments_walk(zelk_statement *first, zelk_out_section *os, uint64_t dot, bool *found_end,
                          bool result_needed) {
  zelk_statement *last_reader = nullptr;
  if (!result_needed)
    for (zelk_statement *s = first; s; s = s->next)
      if (reads_dot(s)) last_reader = s;
  bool dot_needed = result_needed || last_reader != nullptr;
  // A cursor some statements ahead asks for the statements and the input sections' flags
  // and sizes before the walk reaches them: on a large link they lie far apart.
  zelk_statement *ahead = first;
  for (int i = 0; i < kLookAhead && ahead; ++i) ahead = ahead->next;
  for (zelk_statement *s = first; s; s = s->next) {
    if (!dot_needed && (s->kind == stmt_input_section || s->kind == stmt_padding || s->kind == stmt_wild)) continue;
    if (ahead) {
      __builtin_prefetch(ahead->next);
      if (ahead->kind == stmt_input_section) {
        const char *r = reinterpret_cast<const char *>(reinterpret_cast<zelk_stmt_input_section *>(ahead)->section);
        __builtin_prefetch(r);
        __builtin_prefetch(r + 64);
      }
      ahead = ahead->next;
    }
    switch (s->kind) {
      case stmt_assignment: {
        auto *a = reinterpret_cast<zelk_stmt_assignment *>(s);
        zelk_current_assignment = a;
        zelk_expr_node *e = a->exp;
        if (e && e->node_class != NODE_ASSERT &&
            (e->node_class == NODE_ASSIGN || e->node_class == NODE_PROVIDE || e->node_class == NODE_PROVIDED)) {
          const char *dst = e->u.assign.dst;
          if (os == zelk_abs_output_section && std::strcmp(dst, ".") == 0) zelk_prefer_next_section = true;
          while (*dst == '_') ++dst;
          if (std::strcmp(dst, "end") == 0) *found_end = true;
        }
        vexa_section *in = os && os->made_section ? os->made_section : vexa_und_section;
        zelk_expr_eval_in_section(e, in, &dot);
        break;
      }
      case stmt_data: {
        auto *d = reinterpret_cast<zelk_stmt_data *>(s);
        zelk_expr_eval_in_section(d->exp, vexa_abs_section, &dot);
        if (expld.result.valid_p) {
          d->value = expld.result.value;
          if (expld.result.section) d->value += expld.result.section->address;
        } else if (expld.phase == phase_final) {
          diag_print("%F%P: invalid data statement\n");
        }
        uint64_t size = zelk_data_size(d->type, "zelk/zelkassign", "lang_do_assignments_1");
        dot += size ? size : 1;
        break;
      }
      case stmt_reloc: {
        auto *r = reinterpret_cast<zelk_stmt_reloc *>(s);
        zelk_expr_eval_in_section(r->addend_exp, vexa_abs_section, &dot);
        if (expld.result.valid_p)
          r->addend_value = expld.result.value;
        else if (expld.phase == phase_final)
          diag_print("%F%P: invalid reloc statement\n");
        dot += r->howto ? vexa_get_reloc_size(r->howto) : 0;
        break;
      }
      case stmt_input_section: {
        vexa_section *in = reinterpret_cast<zelk_stmt_input_section *>(s)->section;
        if (!(in->flags & EXCLUDE)) dot += in->size;
        break;
      }
      case stmt_padding: dot += reinterpret_cast<zelk_stmt_padding *>(s)->size; break;
      case stmt_output_section: {
        auto *o = reinterpret_cast<zelk_out_section *>(s);
        o->after_end = *found_end ? 1 : 0;
        vexa_section *b = o->made_section;
        if (b && !o->ignored) {
          if (b->flags & ALLOC) {
            zelk_current_assign_os = o;
            zelk_prefer_next_section = false;
          }
          dot = b->address;
        }
        // The dot the section's list ends with is used only when there is no section.
        uint64_t newdot = assignments_walk(o->children.head, o, dot, found_end, !o->ignored && !b);
        if (!o->ignored) {
          if (b) {
            dot = b->address;
            if (!((b->flags & THREAD_LOCAL) && !(b->flags & LOAD) && !zelk_opts.relocatable)) dot += b->size;
            if (o->update_dot_tree) zelk_expr_eval_in_section(o->update_dot_tree, vexa_abs_section, &dot);
          } else {
            dot = newdot;
          }
        }
        break;
      }
      case stmt_group:
        dot = assignments_walk(reinterpret_cast<zelk_stmt_group *>(s)->children.head, os, dot, found_end, true);
        break;
      case stmt_wild:
        dot = assignments_walk(reinterpret_cast<zelk_wild *>(s)->children.head, os, dot, found_end, true);
        break;
      case stmt_constructors: dot = assignments_walk(zelk_constructor_list.head, os, dot, found_end, true); break;
      default:
        if (s->kind > stmt_object_symbols) internal_abort("zelk/zelkassign", __LINE__, "lang_do_assignments_1");
        break;
    }
    if (s == last_reader) dot_needed = result_needed;
  }
  return dot;
}

}  // namespace

void zelk_do_assignments(int phase) {
  ++zelk_statement_iteration;
  zelk_current_assign_os = nullptr;
  zelk_prefer_next_section = false;
  expld.phase = phase;
  // With no assignment, data or relocation statement (nor an overlay's move of dot) the
  // walk evaluates nothing: it only moves dot over sizes no one reads, marks no section as
  // after `end` (none is named) and picks the section that dot assignments would read,
  // which none makes. A relocatable link of many objects is spared a walk of its 200,000
  // output sections and their input sections.
  if (zelk_expression_statements == 0) return;
  bool found_end = false;
  assignments_walk(zelk_statement_list.head, zelk_abs_output_section, 0, &found_end, false);
}

vexa_section *zelk_section_for_dot() {
  vexa *out = zelk_output_handle;
  if (zelk_current_assign_os && !zelk_prefer_next_section)
    return section_from(zelk_current_assign_os->made_section);
  zelk_statement *st = zelk_current_assignment ? &zelk_current_assignment->header : nullptr;
  while (st && st->kind != stmt_output_section) st = st->next;
  auto *os = reinterpret_cast<zelk_out_section *>(st);
  while (os && !os->after_end &&
         (!os->made_section || (os->made_section->flags & EXCLUDE) || !zelk_section_in_output(os->made_section)))
    os = os->next;
  if (!zelk_current_assign_os || !os || !os->after_end) {
    vexa_section *s = os ? os->made_section : (out ? out->last_section : nullptr);
    while (s && !allocated_not_tls(s)) s = s->prev_section;
    return s ? s : vexa_abs_section;
  }
  return section_from(zelk_current_assign_os->made_section);
}

// ---------------------------------------------------------------------------------------
// Undefined and required symbols
// ---------------------------------------------------------------------------------------

void zelk_add_required(const char *name) {
  zelk_add_undefined(name, true);
  auto *n = static_cast<zelk_undef_name *>(zelk_stmt_alloc(sizeof(zelk_undef_name)));
  n->name = zelk_pool_strdup(name);
  n->cmdline = 1;
  n->next = zelk_required_list;
  zelk_required_list = n;
}

void zelk_enter_undefined(const char *name) {
  vexa_link_hash_table *table = zelk_link_info.link_table;
  vexa_link_hash_entry *h = table ? vexa_link_find_symbol(table, name, true, true, false) : nullptr;
  if (!h) diag_print("%F%P: vexa_link_hash_lookup failed: %E\n");
  if (h->state != LINK_NEW) return;
  h->state = LINK_UNDEFINED;
  h->u.undef.first_ref = nullptr;
  h->ref_regular_real = 1;
  vexa_link_append_undefined(table, h);
}

void zelk_enter_undefined_list() {
  for (zelk_undef_name *n = zelk_undefined_list; n; n = n->next) zelk_enter_undefined(n->name);
}

// ---------------------------------------------------------------------------------------
// Common symbols
// ---------------------------------------------------------------------------------------

void zelk_allocate_commons() {
  if (zelk_link_info.inhibit_common_definition) return;
  if (zelk_opts.relocatable && !zelk_opts.force_common) return;
  if (!zelk_output_handle || !zelk_link_info.link_table) return;
  // Every entry that is common now was made so by the table: without one the
  // walks below find nothing.
  if (!zelk_link_info.link_table->commons_made) return;
  // zelk_conf.sort_common: 0 unsorted, 1 ascending, 2 descending.
  if (zelk_conf.sort_common == 0) {
    walk_commons({0, 0});
  } else if (zelk_conf.sort_common == 2) {
    for (uint32_t p = 4; p >= 1; --p) walk_commons({1, p});
    walk_commons({0, 0});
  } else {
    for (uint32_t p = 0; p <= 4; ++p) walk_commons({2, p});
    walk_commons({0, 0});
  }
}

// ---------------------------------------------------------------------------------------
// Start/stop, .startof. and .sizeof. symbols
// ---------------------------------------------------------------------------------------

void zelk_define_start_stop(const char *name, vexa_section *section) {
  vexa *out = zelk_output_handle;
  if (!out || !out->target || !out->target->define_section_bounds) return;
  vexa_link_hash_entry *h = out->target->define_section_bounds(&zelk_link_info, name, section);
  if (h) start_stop().push_back(h);
}

void zelk_start_stop_init() {
  vexa *out = zelk_output_handle;
  char lead[2] = {out && out->target ? out->target->symbol_prefix_char : '\0', '\0'};
  for (zelk_statement *st = zelk_file_chain.head; st;
       st = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(st)->next_loaded)) {
    vexa *h = reinterpret_cast<zelk_input_file *>(st)->handle;
    if (!h) continue;
    // An ELF file all of whose sections were made with names beginning with '.' has no
    // C identifier among them: its records are not visited.
    if (vexa_is_elf(h) && elf_tdata(h) != nullptr && !elf_tdata(h)->undotted_name_seen) continue;
    for (vexa_section *s = h->first_section; s; s = s->next_section) {
      vexa_prefetch_section_walk(s);
      if (!name_is_c_identifier(s->name)) continue;
      zelk_define_start_stop(zelk_pool_concat(lead, "__start_", s->name), s);
      zelk_define_start_stop(zelk_pool_concat(lead, "__stop_", s->name), s);
    }
  }
}

void zelk_start_stop_undo() {
  for (vexa_link_hash_entry *h : start_stop()) {
    if (h->script_defined) continue;
    if (h->state != LINK_DEFINED && h->state != LINK_DEFINED_WEAK) continue;
    vexa_section *s = h->u.def.section;
    vexa_section *o = s ? s->out_section : nullptr;
    if (o && o->owner == zelk_output_handle && std::strcmp(o->name, s->name) == 0) continue;
    zelk_out_section *os = s ? zelk_out_section_lookup(s->name, 0, false) : nullptr;
    vexa_section *in = os ? first_input_named(os->children.head, s->name) : nullptr;
    if (in) {
      h->u.def.section = in;
      vexa_section_note_definition(in);
    } else {
      h->state = LINK_UNDEFINED;
      h->u.undef.first_ref = nullptr;
    }
  }
}

void zelk_startof_sizeof_init() {
  vexa *out = zelk_output_handle;
  if (!out || zelk_opts.relocatable) return;
  for (vexa_section *s = out->first_section; s; s = s->next_section) {
    zelk_define_start_stop(zelk_pool_concat(".startof.", s->name), s);
    zelk_define_start_stop(zelk_pool_concat(".sizeof.", s->name), s);
  }
}

void zelk_start_stop_finish() {
  vexa *out = zelk_output_handle;
  bool lead = out && out->target && out->target->symbol_prefix_char;
  for (vexa_link_hash_entry *h : start_stop()) {
    if (h->script_defined) continue;
    if (h->state != LINK_DEFINED && h->state != LINK_DEFINED_WEAK) continue;
    const char *name = h->root.key;
    vexa_section *s = h->u.def.section;
    if (!s) continue;
    if (name[0] == '.') {
      if (name[1] && name[2] == 'i') {
        h->u.def.value = s->size;
        h->u.def.section = vexa_abs_section;
      }
      continue;
    }
    vexa_section *o = s->out_section ? s->out_section : s;
    h->u.def.section = o;
    vexa_section_note_definition(o);
    size_t at = lead ? 5 : 4;
    if (std::strlen(name) > at && name[at] == 'o') h->u.def.value = o->size;
  }
}

void zelk_assign_reset() {
  zelk_required_list = nullptr;
  zelk_current_assignment = nullptr;
  zelk_current_assign_os = nullptr;
  zelk_prefer_next_section = false;
  if (start_stop_list) start_stop_list->clear();
}
