// Output sections: making them when something needs them, placing orphans (input sections
// no script description took), moving the statements of an INSERT script to their place,
// OVERLAY groups, dropping output sections that stay empty, and the library's question
// whether two output sections may share a segment.
#include <cstring>

#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "zelk/zelkemul.h"
#include "zelk/zelkout.h"
#include "zelk/zelkphase.h"

bool zelk_input_lists_cleared;

namespace {

// The address 0 of an orphan that is given no address of its own (every orphan of a
// relocatable link, every one that is not loaded). A value node is never changed once
// made (folding a value gives the value back), so the orphans placed at one position
// of the scanner share one, as their own would be the same in every field: a node for
// each was fresh memory with every output section.
zelk_expr_node *orphan_zero_address() {
  static zelk_expr_node *zero;
  const char *source = lexer_current_file_name();
  if (zero == nullptr || zero->line != lexer_line_number || zero->source != source) zero = zelk_expr_int(0);
  return zero;
}

using zelk_tok::SPECIAL;

// ---------------------------------------------------------------------------------------
// The output file's section list (doubly linked through next/prev section).
// ---------------------------------------------------------------------------------------

// A section taken out of the list may keep its own links; only its neighbours tell.
bool in_section_list(vexa *h, vexa_section *s) {
  return s->prev_section ? s->prev_section->next_section == s : h->first_section == s;
}

void section_unlink(vexa *h, vexa_section *s) {
  if (s->prev_section)
    s->prev_section->next_section = s->next_section;
  else
    h->first_section = s->next_section;
  if (s->next_section)
    s->next_section->prev_section = s->prev_section;
  else
    h->last_section = s->prev_section;
  s->next_section = s->prev_section = nullptr;
}

// Puts s after `after`, or at the front when after is null.
void section_link_after(vexa *h, vexa_section *after, vexa_section *s) {
  vexa_section *next = after ? after->next_section : h->first_section;
  s->prev_section = after;
  s->next_section = next;
  if (after)
    after->next_section = s;
  else
    h->first_section = s;
  if (next)
    next->prev_section = s;
  else
    h->last_section = s;
}

void section_link_before(vexa *h, vexa_section *before, vexa_section *s) {
  section_link_after(h, before->prev_section, s);
}

// ---------------------------------------------------------------------------------------
// The output-section statement list (through zelk_out_section::next/prev).
// ---------------------------------------------------------------------------------------

zelk_out_section *os_first() { return reinterpret_cast<zelk_out_section *>(zelk_os_list.head); }

zelk_statement **os_tail_of(zelk_out_section *last) {
  return last ? reinterpret_cast<zelk_statement **>(&last->next) : &zelk_os_list.head;
}

// Takes the run first..last (linked in this order) out of the list.
void os_unlink_run(zelk_out_section *first, zelk_out_section *last) {
  zelk_out_section *before = first->prev, *after = last->next;
  if (before)
    before->next = after;
  else
    zelk_os_list.head = after ? &after->header : nullptr;
  if (after)
    after->prev = before;
  else
    zelk_os_list.tail = os_tail_of(before);
  first->prev = last->next = nullptr;
}

// Links the run first..last in after `where` (which is in the list).
void os_link_run_after(zelk_out_section *where, zelk_out_section *first, zelk_out_section *last) {
  first->prev = where;
  last->next = where->next;
  if (where->next)
    where->next->prev = last;
  else
    zelk_os_list.tail = os_tail_of(last);
  where->next = first;
}

zelk_out_section *os_of_link(zelk_out_section **link) {
  return reinterpret_cast<zelk_out_section *>(reinterpret_cast<char *>(link) - offsetof(zelk_out_section, next));
}

bool is_output_elf() {
  return zelk_output_handle && zelk_output_handle->target &&
         zelk_output_handle->target->file_flavour == VEXA_FLAVOUR_ELF;
}

bool is_elf_handle(const vexa *h) { return h && h->target && h->target->file_flavour == VEXA_FLAVOUR_ELF; }

uint32_t elf_type_of(const vexa_section *s) {
  if (!is_elf_handle(s->owner)) return 0;
  elf_section_data *d = elf_section_data_of(s);
  return d ? d->this_hdr.sh_type : 0;
}

bool loadable_note(const vexa_section *s) { return (s->flags & LOAD) && elf_type_of(s) == SHT_NOTE; }

// The note section the last note placement found first (kept between placements).
vexa_section *first_orphan_note;

// ---------------------------------------------------------------------------------------
// Overlays
// ---------------------------------------------------------------------------------------

struct overlay_member {
  overlay_member *next;
  zelk_out_section *os;
};

struct overlay_state {
  bool open;
  zelk_expr_node *vma;
  zelk_expr_node *subalign;
  zelk_expr_node *max_size;
  overlay_member *members;  // newest first
} overlay;

// ---------------------------------------------------------------------------------------
// Helpers of empty-section removal: the inputs of an output-section statement.
// ---------------------------------------------------------------------------------------

// Whether some input below `first` must keep its output section even when it is empty.
bool has_input_that_keeps(zelk_statement *first) {
  // Statement lists nest (wild statements, groups); walk with an explicit stack.
  zelk_statement *stack[64];
  int depth = 0;
  zelk_statement *s = first;
  for (;;) {
    for (; s; s = s->next) {
      zelk_statement *child = nullptr;
      switch (s->kind) {
        case stmt_input_section: {
          vexa_section *in = reinterpret_cast<zelk_stmt_input_section *>(s)->section;
          if (in->flags & EXCLUDE) break;
          if (in->flags & LINKER_MADE) return true;
          if (zelk_link_info.emit_relocs && (in->flags & RELOC) && in->num_relocs) return true;
          break;
        }
        case stmt_wild: child = reinterpret_cast<zelk_wild *>(s)->children.head; break;
        case stmt_group: child = reinterpret_cast<zelk_stmt_group *>(s)->children.head; break;
        default: break;
      }
      if (child) {
        if (depth == 64) return true;  // deeper than any script makes: keep the section
        stack[depth++] = s->next;
        s = child;
        break;
      }
    }
    if (s) continue;
    if (depth == 0) return false;
    s = stack[--depth];
  }
}

void (*previous_maker)(zelk_out_section *, uint32_t);

// Installs the maker below into the hook the placement code calls; the hook's first value
// stays for links without an output file (the tests of script reading).
struct install_maker {
  install_maker() {
    previous_maker = zelk_make_output_section;
    zelk_make_output_section = zelk_out_make_output_section;
  }
} installed;

}  // namespace

// ---------------------------------------------------------------------------------------
// Making output sections
// ---------------------------------------------------------------------------------------

void zelk_out_make_output_section(zelk_out_section *os, uint32_t flags) {
  if (os->made_section) return;
  if (std::strcmp(os->name, "/DISCARD/") == 0) diag_print("%F%P: illegal use of `%s' section\n", os->name);
  vexa *out = zelk_output_handle;
  if (!out) {
    previous_maker(os, flags);
    return;
  }
  vexa_section *s = nullptr;
  if (os->constraint != SPECIAL) s = vexa_find_section_named(out, os->name);
  if (!s) s = os->constraint == SPECIAL ? vexa_add_duplicate_section_flags(out, os->name, flags)
                                        : vexa_add_new_section_flags(out, os->name, flags);
  if (!s)
    diag_print("%F%P: output format %s cannot represent section called %s: %E\n",
               out->target ? out->target->target_name : "", os->name);
  os->made_section = s;
  ++zelk_os_sections_made;
  if (s->flags & THREAD_LOCAL) zelk_tls_output_sections = true;
  s->out_section = s;
  s->offset_in_output = 0;
  s->user_data = os;
  zelk_make_named_sections(os->addr_tree);
  zelk_make_named_sections(os->load_base);
  if (os->section_alignment) {
    // ALIGN(-1) asks for none (a power of -1), which is no alignment of 2^4294967295.
    int power = zelk_expr_get_power(os->section_alignment, "section alignment");
    if (power >= 0) s->align_log2 = static_cast<uint32_t>(power);
  }
}

// ---------------------------------------------------------------------------------------
// Orphans
// ---------------------------------------------------------------------------------------

void zelk_place_orphans() {
  for (zelk_statement *st = zelk_file_chain.head; st;
       st = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(st)->next_loaded)) {
    auto *f = reinterpret_cast<zelk_input_file *>(st);
    vexa *h = f->handle;
    if (!h) continue;
    for (vexa_section *s = h->first_section; s; s = s->next_section) {
      vexa_prefetch_section_walk(s);
      if (s->out_section) continue;
      if (f->flags & INPUT_JUST_SYMS) {
        if (h->target && h->target->take_symbols_only) h->target->take_symbols_only(s, &zelk_link_info);
        continue;
      }
      if (zelk_section_discarded(s)) {
        s->out_section = vexa_abs_section;
        continue;
      }
      if (std::strcmp(s->name, "COMMON") == 0) {
        if (zelk_opts.relocatable && !zelk_opts.force_common) continue;
        if (!zelk_default_common_section) zelk_default_common_section = zelk_out_section_lookup(".bss", 0, true);
        zelk_add_input_section(&zelk_default_common_section->children, s, nullptr, zelk_default_common_section);
        continue;
      }
      if (zelk_conf.orphan_handling == 1) {
        zelk_out_section *d = zelk_out_section_lookup("/DISCARD/", 0, true);
        zelk_add_input_section(&d->children, s, nullptr, d);
        continue;
      }
      if (zelk_conf.orphan_handling == 3) diag_print("%X%P: error: unplaced orphan section `%pA' from `%pB'\n", s, h);
      int constraint = zelk_conf.unique_orphans || zelk_section_unique(s, nullptr) ? SPECIAL : 0;
      zelk_out_section *os = emul_place_orphan_section(s, s->name, constraint);
      if (!os) {
        os = zelk_out_section_lookup(s->name, constraint, true);
        if (!os->addr_tree && (zelk_opts.relocatable || !(s->flags & (ALLOC | LOAD))))
          os->addr_tree = orphan_zero_address();
        zelk_add_input_section(&os->children, s, nullptr, os);
      }
      if (zelk_conf.orphan_handling == 2)
        diag_print("%P: warning: orphan section `%pA' from `%pB' being placed in section `%s'\n", s, h,
                   s->out_section ? s->out_section->name : os->name);
    }
  }
}

zelk_out_section *zelk_find_by_flags(vexa_section *section, uint32_t flags, zelk_out_section **exact,
                                     zelk_section_match_fn match) {
  zelk_out_section *abs = zelk_abs_output_section;
  zelk_out_section *first = abs ? abs->next : os_first();
  zelk_out_section *found = nullptr;
  vexa *out = zelk_output_handle;
  // A candidate's flags, or false when the match test refuses it.
  auto flags_of = [&](zelk_out_section *c, bool test, uint32_t *cf) {
    if (c->made_section) {
      if (test && match && !match(out, c->made_section, section->owner, section)) return false;
      *cf = c->made_section->flags;
    } else {
      *cf = c->flags;
    }
    return true;
  };
  uint32_t cf;
  constexpr uint32_t exact_mask = CONTENTS | ALLOC | LOAD | READONLY | CODE | SMALL_DATA | THREAD_LOCAL;
  static_assert(exact_mask == 0x40051b);
  for (zelk_out_section *c = first; c; c = c->next)
    if (flags_of(c, true, &cf) && ((cf ^ flags) & exact_mask) == 0) found = c;
  if (found) {
    if (exact) *exact = found;
    return found;
  }
  if ((flags & (CODE | ALLOC)) == (CODE | ALLOC)) {
    for (zelk_out_section *c = first; c; c = c->next)
      if (flags_of(c, true, &cf) && ((cf ^ flags) & (exact_mask & ~READONLY)) == 0) found = c;
  } else if ((flags & (READONLY | ALLOC)) == (READONLY | ALLOC)) {
    constexpr uint32_t four = CONTENTS | ALLOC | LOAD | READONLY;
    for (zelk_out_section *c = first; c; c = c->next)
      if (flags_of(c, true, &cf) &&
          (((cf ^ flags) & (four | SMALL_DATA)) == 0 || (((cf ^ flags) & four) == 0 && !(cf & SMALL_DATA))))
        found = c;
  } else if ((flags & (THREAD_LOCAL | ALLOC)) == (THREAD_LOCAL | ALLOC)) {
    uint32_t want = flags | LOAD | CONTENTS;
    bool seen_tls = false;
    for (zelk_out_section *c = first; c; c = c->next) {
      flags_of(c, false, &cf);
      if (((cf ^ want) & (THREAD_LOCAL | ALLOC)) == 0) {
        // A thread-local no-load candidate does not take thread-local data.
        if (!(cf & LOAD) && (flags & LOAD)) break;
        found = c;
        seen_tls = true;
        continue;
      }
      if (seen_tls) break;
      if (((cf ^ want) & (CONTENTS | ALLOC | LOAD)) == 0) found = c;
    }
  } else if ((flags & (SMALL_DATA | ALLOC)) == (SMALL_DATA | ALLOC)) {
    for (zelk_out_section *c = first; c; c = c->next)
      if (flags_of(c, true, &cf) && (((cf ^ flags) & (CONTENTS | ALLOC | LOAD | THREAD_LOCAL)) == 0 ||
                                     ((cf & SMALL_DATA) && !(flags & CONTENTS))))
        found = c;
  } else if ((flags & (CONTENTS | ALLOC)) == (CONTENTS | ALLOC)) {
    for (zelk_out_section *c = first; c; c = c->next)
      if (flags_of(c, true, &cf) && ((cf ^ flags) & (CONTENTS | ALLOC | LOAD | SMALL_DATA | THREAD_LOCAL)) == 0)
        found = c;
  } else if (flags & ALLOC) {
    for (zelk_out_section *c = first; c; c = c->next)
      if (flags_of(c, true, &cf) && ((cf ^ flags) & ALLOC) == 0) found = c;
  } else {
    for (zelk_out_section *c = first; c; c = c->next)
      if (flags_of(c, false, &cf) && ((cf ^ flags) & DEBUGGING) == 0) found = c;
    return found;
  }
  if (!found && match) return zelk_find_by_flags(section, flags, nullptr, nullptr);
  return found;
}

zelk_statement **zelk_statements_after(zelk_out_section *after) {
  zelk_statement **where = &after->header.next;
  zelk_statement **candidate = nullptr;
  bool ignore_first = &after->header == zelk_os_list.head;
  for (zelk_statement *s = after->header.next; s; where = &s->next, s = s->next) {
    switch (s->kind) {
      case stmt_assignment: {
        zelk_expr_node *e = reinterpret_cast<zelk_stmt_assignment *>(s)->exp;
        if (e && (e->node_class == NODE_ASSIGN || e->node_class == NODE_PROVIDE || e->node_class == NODE_PROVIDED) &&
            std::strcmp(e->u.assign.dst, ".") == 0 && !candidate) {
          if (!ignore_first) candidate = where;
          ignore_first = false;
        }
        break;
      }
      case stmt_input_section:
      case stmt_wild:
      case stmt_object_symbols:
      case stmt_fill:
      case stmt_data:
      case stmt_reloc:
      case stmt_padding:
      case stmt_constructors:
        candidate = nullptr;
        ignore_first = false;
        break;
      case stmt_output_section: {
        auto *os = reinterpret_cast<zelk_out_section *>(s);
        vexa_section *b = os->made_section;
        if (candidate && (!b || !b->has_link_input || (b->flags & ALLOC))) return candidate;
        return where;
      }
      case stmt_insert:
        // An INSERT ends the block that declared `after`: what goes after it stays in that
        // block, so that it moves with the block when the INSERT moves it.
        return where;
      default: break;
    }
  }
  return where;
}

zelk_out_section *zelk_insert_orphan(vexa_section *section, const char *name, int constraint,
                                     zelk_out_section *after, zelk_orphan_place *place, zelk_expr_node *address,
                                     zelk_stmt_list *children) {
  // The members of an OVERLAY share one address: an orphan placed among them would take
  // the place of a member and break the load addresses of the ones after it. It goes after
  // the last member, where the overlay's end sets dot.
  if (after && (after->sectype == sectype_overlay || after->sectype == sectype_overlay_first))
    while (after->next && after->next->sectype == sectype_overlay) after = after->next;
  zelk_stmt_list added;
  if (after) {
    zelk_list_init(&added);
    push_stat_ptr(&added);
  }
  bool loadable = (section->flags & (ALLOC | LOAD)) != 0;
  if (zelk_opts.relocatable || !loadable) address = orphan_zero_address();
  zelk_out_section *os = zelk_begin_out_section(name, address, sectype_normal, nullptr, nullptr, nullptr,
                                                constraint, 0);
  zelk_add_input_section(children ? children : &os->children, section, nullptr, os);
  if (after && loadable) {
    const char *region = after->region ? after->region->name_list.name : "*default*";
    const char *lma_region = after->lma_region ? after->lma_region->name_list.name : nullptr;
    zelk_end_out_section(nullptr, region, after->phdrs, lma_region);
  } else {
    zelk_end_out_section(nullptr, "*default*", nullptr, nullptr);
  }
  if (after) pop_stat_ptr();

  bool note_chose_statement = false;
  vexa *out = zelk_output_handle;
  if (after && os->made_section && out) {
    vexa_section *snew = os->made_section;
    if (!place->section_link && &after->header != zelk_os_list.head) {
      vexa_section *b = after->made_section;
      for (zelk_out_section *p = after; !b && p; p = p->prev)
        if (p->constraint >= 0 && p->made_section && p->made_section->owner == out) b = p->made_section;
      if (b && b != snew && b->owner == out) place->section_link = &b->next_section;
    }
    if (!place->section_link) place->section_link = &out->first_section;
    vexa_section *as = *place->section_link;
    bool elf_notes = is_output_elf() && is_elf_handle(section->owner) &&
                     (loadable_note(section) || (as && loadable_note(as)));
    if (!as) {
      if (out->last_section != snew) {
        section_unlink(out, snew);
        section_link_after(out, out->last_section, snew);
      }
    } else if (elf_notes && (loadable_note(section) || first_orphan_note)) {
      // Loadable notes stay together, in ascending alignment.
      vexa_section *anchor = nullptr;
      bool before = false;
      if (loadable_note(section)) {
        vexa_section *last_big = nullptr;
        first_orphan_note = nullptr;
        for (vexa_section *s = out->first_section; s && !vexa_is_abs_section(s); s = s->next_section) {
          if (s != snew && loadable_note(s)) {
            if (!first_orphan_note) first_orphan_note = s;
            if (s->align_log2 >= section->align_log2) last_big = s;
          } else if (first_orphan_note) {
            break;
          }
        }
        if (first_orphan_note) {
          anchor = last_big ? last_big : first_orphan_note;
          before = !last_big;
        }
      } else {
        anchor = as;
        for (vexa_section *s = as->next_section; s && !vexa_is_abs_section(s); s = s->next_section)
          if (loadable_note(s)) anchor = s;
      }
      if (anchor) {
        // The statement whose section is the anchor (or whose next one's is, when placing in
        // front) becomes the statement position.
        zelk_out_section *hit = nullptr;
        auto matches = [&](zelk_out_section *p) {
          return before ? (p->next && p->next->made_section == anchor) : p->made_section == anchor;
        };
        for (zelk_out_section *p = after; p && !hit; p = p->next)
          if (matches(p)) hit = p;
        for (zelk_out_section *p = after; p && !hit; p = p->prev)
          if (matches(p)) hit = p;
        if (hit) {
          after = hit;
          note_chose_statement = true;
        }
        bool in_place = before ? anchor->prev_section == snew : anchor->next_section == snew;
        if (!in_place) {
          section_unlink(out, snew);
          if (before)
            section_link_before(out, anchor, snew);
          else
            section_link_after(out, anchor, snew);
        }
      } else if (as != snew && as->prev_section != snew) {
        section_unlink(out, snew);
        section_link_before(out, as, snew);
      }
    } else if (as != snew && as->prev_section != snew) {
      section_unlink(out, snew);
      section_link_before(out, as, snew);
    }
    place->section_link = &snew->next_section;
  }

  if (after) {
    zelk_statement **where;
    if (!place->stmt_link || note_chose_statement) {
      where = zelk_statements_after(after);
      place->os_link = &after->next;
    } else {
      where = place->stmt_link;
    }
    if (added.head) {
      *added.tail = *where;
      *where = added.head;
      if (!*added.tail) {
        if (zelk_stat_ptr->tail == where) zelk_stat_ptr->tail = added.tail;
        if (zelk_statement_list.tail == where) zelk_statement_list.tail = added.tail;
      }
      place->stmt_link = added.tail;
    }
    // The new statement moves in the output-section list to the record's position.
    zelk_out_section *anchor = os_of_link(place->os_link);
    if (anchor != os && anchor->next != os) {
      os_unlink_run(os, os);
      os_link_run_after(anchor, os, os);
    }
    place->os_link = &os->next;
  }
  return os;
}

// ---------------------------------------------------------------------------------------
// INSERT
// ---------------------------------------------------------------------------------------

namespace {

void unmark_run(zelk_out_section *first, zelk_out_section *last) {
  for (zelk_out_section *p = first; p; p = p->next) {
    p->constraint = -2 - p->constraint;
    if (p == last) break;
  }
}

// Moves the output sections of a run, in order, to after the target's output section.
void move_run_sections(zelk_out_section *first, zelk_out_section *last, zelk_out_section *where) {
  vexa *out = zelk_output_handle;
  if (!out) return;
  vexa_section *target = nullptr;
  for (zelk_out_section *p = where; p && !target; p = p->prev)
    if (p->made_section && p->made_section->owner == out && in_section_list(out, p->made_section))
      target = p->made_section;
  if (!target) return;
  vexa_section *last_sec = nullptr;
  for (zelk_out_section *p = first; p; p = p->next) {
    if (p->made_section && p->made_section->owner == out && in_section_list(out, p->made_section))
      last_sec = p->made_section;
    if (p == last) break;
  }
  if (!last_sec || last_sec == target) return;
  vexa_section *cursor = target;
  for (zelk_out_section *p = first; p; p = p->next) {
    vexa_section *s = p->made_section;
    if (s && s->owner == out && in_section_list(out, s) && s != cursor) {
      section_unlink(out, s);
      section_link_after(out, cursor, s);
      cursor = s;
    }
    if (p == last) break;
  }
}

void process_inserts(zelk_stmt_list *list, zelk_statement **start) {
  zelk_out_section *first = nullptr, *last = nullptr;
  zelk_statement **link = start;
  while (*link) {
    zelk_statement *s = *link;
    if (s->kind == stmt_output_section) {
      auto *os = reinterpret_cast<zelk_out_section *>(s);
      if (last && last->next != os) internal_abort("zelk/zelkout", __LINE__, "zelk_do_inserts");
      os->constraint = -2 - os->constraint;
      if (!first) first = os;
      last = os;
    } else if (s->kind == stmt_group) {
      auto *g = reinterpret_cast<zelk_stmt_group *>(s);
      process_inserts(&g->children, &g->children.head);
    } else if (s->kind == stmt_insert) {
      auto *ins = reinterpret_cast<zelk_stmt_insert *>(s);
      if (zelk_conf.non_contiguous_regions)
        diag_print("warning: INSERT statement in linker script is incompatible with "
                   "--enable-non-contiguous-regions.\n");
      zelk_out_section *where = zelk_out_section_lookup(ins->where, 0, false);
      if (where && ins->is_before) {
        do where = where->prev;
        while (where && where->constraint < 0);
      }
      if (!where) {
        diag_print("%F%P: %s not found for insert\n", ins->where);
        return;
      }
      if (first) {
        // Take the run out of the output-section list and put it after the target.
        os_unlink_run(first, last);
        os_link_run_after(where, first, last);
        unmark_run(first, last);
        move_run_sections(first, last, where);
      }
      // The statements read before the INSERT go after the target; the INSERT goes.
      zelk_statement *cut = *start;
      zelk_statement **cut_end = link;  // the next field of the statement before the INSERT
      *start = s->next;
      if (list->tail == &s->next) list->tail = start;
      if (cut != s) {
        *cut_end = nullptr;
        zelk_statement **to = zelk_statements_after(where);
        *cut_end = *to;
        *to = cut;
        if (!*cut_end) {
          if (list->tail == to) list->tail = cut_end;
          if (zelk_statement_list.tail == to) zelk_statement_list.tail = cut_end;
        }
      }
      first = last = nullptr;
      link = start;
      continue;
    }
    link = &s->next;
  }
  if (first) unmark_run(first, last);
}

}  // namespace

void zelk_do_inserts() {
  zelk_statement **start = zelk_abs_output_section ? &zelk_abs_output_section->header.next
                                                   : &zelk_statement_list.head;
  process_inserts(&zelk_statement_list, start);
}

// ---------------------------------------------------------------------------------------
// OVERLAY
// ---------------------------------------------------------------------------------------

void zelk_begin_overlay(zelk_expr_node *address, zelk_expr_node *subalign) {
  if (overlay.open) internal_abort("zelk/zelkout", __LINE__, "zelk_begin_overlay");
  overlay = overlay_state{};
  overlay.open = true;
  overlay.vma = address;
  overlay.subalign = subalign;
}

void zelk_begin_overlay_section(const char *name) {
  zelk_out_section *os = zelk_begin_out_section(name, overlay.vma, sectype_overlay, nullptr, overlay.subalign,
                                                nullptr, 0, 0);
  bool first = overlay.members == nullptr;
  if (first) overlay.vma = zelk_expr_name(zelk_tok::ADDR, name);
  auto *m = static_cast<overlay_member *>(zelk_stmt_alloc(sizeof(overlay_member)));
  m->os = os;
  m->next = overlay.members;
  overlay.members = m;
  zelk_expr_node *size = zelk_expr_name(zelk_tok::SIZEOF, name);
  overlay.max_size = first ? size : zelk_expr_binary(zelk_tok::MAX_K, overlay.max_size, size);
}

void zelk_end_overlay_section(zelk_fill_pattern *fill, zelk_phdr_ref *phdrs) {
  const char *name = zelk_current_out_section->name;
  zelk_end_out_section(fill, "*default*", phdrs, nullptr);
  size_t n = std::strlen(name);
  char *clean = static_cast<char *>(zelk_stmt_alloc(n + 1));
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = name[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') clean[k++] = c;
  }
  clean[k] = 0;
  zelk_add_assignment(zelk_expr_provide(zelk_pool_concat("__load_start_", clean),
                                        zelk_expr_name(zelk_tok::LOADADDR, name), 0));
  zelk_add_assignment(zelk_expr_provide(
      zelk_pool_concat("__load_stop_", clean),
      zelk_expr_binary('+', zelk_expr_name(zelk_tok::LOADADDR, name), zelk_expr_name(zelk_tok::SIZEOF, name)),
      0));
}

void zelk_end_overlay(zelk_expr_node *lma, int nocrossrefs, zelk_fill_pattern *fill, const char *region,
                      zelk_phdr_ref *phdrs, const char *lma_region) {
  zelk_memory_region *vma_reg = nullptr, *lma_reg = nullptr;
  zelk_section_regions(&vma_reg, &lma_reg, region, lma_region, lma != nullptr, false);
  if (overlay.members) {
    // The move of dot after the overlay is evaluated as an assignment statement would be.
    ++zelk_expression_statements;
    overlay.members->os->update_dot_tree =
        zelk_expr_assign(".", zelk_expr_binary('+', overlay.vma, overlay.max_size), 0);
  }
  zelk_name_list *names = nullptr;
  for (overlay_member *m = overlay.members; m; m = m->next) {
    zelk_out_section *os = m->os;
    if (!os->fill) os->fill = fill;
    os->region = vma_reg;
    os->lma_region = lma_reg;
    if (!m->next) {
      os->load_base = lma;
      os->sectype = sectype_overlay_first;
    }
    if (!os->phdrs) os->phdrs = phdrs;
    if (nocrossrefs) {
      auto *n = static_cast<zelk_name_list *>(zelk_stmt_alloc(sizeof(zelk_name_list)));
      n->name = os->name;
      n->next = names;
      names = n;
    }
  }
  if (names) zelk_add_nocrossrefs(names);
  overlay = overlay_state{};
}

// ---------------------------------------------------------------------------------------
// Empty output sections, input lists, segment breaks
// ---------------------------------------------------------------------------------------

void zelk_strip_empty_sections() {
  if (expld.phase != phase_mark) {
    expld.phase = phase_mark;
    expld.dataseg.phase = dataseg_none;
    // A preparatory pass: no input section may be relaxed before symbols have values.
    zelk_size_pass(nullptr, false);
    zelk_reset_regions();
  }
  vexa *out = zelk_output_handle;
  if (!out) return;
  for (zelk_out_section *os = os_first(); os; os = os->next) {
    vexa_section *s = os->made_section;
    if (os->constraint < 0 || !s) continue;
    if (s->owner != out) continue;
    bool empty = s->raw_size == 0 && s->size == 0;
    if (!empty || (s->flags & GC_KEEP) || !in_section_list(out, s)) continue;
    if (has_input_that_keeps(os->children.head)) continue;
    if (!os->update_dot) os->ignored = 1;
    s->flags |= EXCLUDE;
    // The section keeps its own links: the symbols it held are moved into a neighbour
    // that the library finds through them.
    vexa_section *prev = s->prev_section;
    vexa_section *next = s->next_section;
    section_unlink(out, s);
    s->prev_section = prev;
    s->next_section = next;
    --out->num_sections;
  }
}

void zelk_clear_input_lists() {
  // Inputs hang in the statement tree, not on the output sections; what changes is that
  // later placements are no longer the output sections' own lists.
  zelk_input_lists_cleared = true;
}

bool zelk_segment_break(vexa_link_info *info, vexa *, vexa_section *section, vexa_section *previous,
                        bool new_segment) {
  if (new_segment) return true;
  if (!section || !previous) return false;
  if (info && info->code_separate && ((section->flags ^ previous->flags) & CODE)) return true;
  zelk_out_section *a = zelk_out_section_lookup(section->name, 0, false);
  zelk_out_section *b = zelk_out_section_lookup(previous->name, 0, false);
  if (!a || !b) return false;
  return a->region != b->region;
}

char *zelk_pool_concat(const char *a, const char *b, const char *c) {
  size_t na = std::strlen(a), nb = std::strlen(b), nc = std::strlen(c);
  char *r = static_cast<char *>(zelk_stmt_alloc(na + nb + nc + 1));
  std::memcpy(r, a, na);
  std::memcpy(r + na, b, nb);
  std::memcpy(r + na + nb, c, nc + 1);
  return r;
}

bool zelk_section_in_output(const vexa_section *section) {
  return zelk_output_handle && in_section_list(zelk_output_handle, const_cast<vexa_section *>(section));
}

void zelk_out_reset() {
  overlay = overlay_state{};
  first_orphan_note = nullptr;
  zelk_input_lists_cleared = false;
}
