// Section sizing: the walk that gives every output section its addresses and size and
// every input section its offset, the data-segment adjustment that puts the end of the
// read-only-after-relocation range on a page boundary, and the relaxation loop.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <ostrum/alloc.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "zelk/zelkout.h"
#include "zelk/zelkphase.h"


uint32_t zelk_size_iteration;

namespace {

// How far the walk running now moved the sections (see `layout_moved`): the largest move of
// an output section's address and of an input section's offset (the walk places each once).
uint64_t walk_largest_address_move;
uint64_t walk_largest_offset_move;

void count_layout_move() {
  uint64_t moved = walk_largest_address_move + walk_largest_offset_move;
  if (moved < walk_largest_address_move) moved = ~uint64_t{0};
  const uint64_t before = zelk_link_info.layout_moved_before;
  zelk_link_info.layout_moved = before + moved < before ? ~uint64_t{0} : before + moved;
}

// Keeps the walk's largest move of one kind (an address or an offset) from `from` to `to`.
void note_move(uint64_t *largest, uint64_t from, uint64_t to) {
  const uint64_t moved = from > to ? from - to : to - from;
  if (moved > *largest) {
    *largest = moved;
    count_layout_move();
  }
}

void place_output_section(vexa_section *sec, uint64_t address) {
  note_move(&walk_largest_address_move, sec->address, address);
  sec->address = address;
}

void place_input_section(vexa_section *i, uint64_t offset) {
  note_move(&walk_largest_offset_move, i->offset_in_output, offset);
  i->offset_in_output = offset;
}

// The holds of the script's layout that the walks found (see `vexa_layout_holds`): by
// output section, the largest any walk found before its start and inside it, and the
// order of the sections in the last walk; published in `layout_holds` after each walk
// that changed them. A back end reads them while a walk runs: what it reads then is what
// the walks before found, and the holds hang on the script and the options alone (never
// on the layout), so the first walk, which comes before any relaxation, finds them all.
struct layout_hold_record {
  bool active = false;
  std::vector<vexa_layout_hold> before;
  std::vector<vexa_layout_hold> inside;
  std::vector<uint32_t> order;       // the last published walk's, by list_index
  std::vector<uint32_t> walk_order;  // this walk's
  vexa_layout_hold pending{};        // met since the walk placed its last output section
  vexa_layout_hold *inside_now = nullptr;  // of the output section being sized
  const zelk_memory_region *last_region = nullptr;  // whose dot the last placement moved
  bool changed = false;
  std::vector<uint32_t> place;
  std::vector<uint64_t> extra_sum;
  std::vector<uint64_t> fixed_sum;
  std::vector<uint32_t> point_at;
  std::vector<uint64_t> align_table;
  vexa_layout_holds published{};
};
layout_hold_record layout_holds;

constexpr uint64_t kHoldSumCap = uint64_t{1} << 40;

void add_hold(vexa_layout_hold *to, const vexa_layout_hold &h) {
  if (h.align > to->align) to->align = h.align;
  to->extra = to->extra + h.extra > kHoldSumCap ? kHoldSumCap : to->extra + h.extra;
  to->fixed = to->fixed + h.fixed > kHoldSumCap ? kHoldSumCap : to->fixed + h.fixed;
}

// Keeps the largest of each field a walk found for a section.
void keep_hold(vexa_layout_hold *stored, const vexa_layout_hold &found) {
  if (found.align > stored->align) stored->align = found.align, layout_holds.changed = true;
  if (found.extra > stored->extra) stored->extra = found.extra, layout_holds.changed = true;
  if (found.fixed > stored->fixed) stored->fixed = found.fixed, layout_holds.changed = true;
}

void hold_in_walk(const vexa_layout_hold &h) {
  if (h.align == 0 && h.extra == 0 && h.fixed == 0) return;
  add_hold(layout_holds.inside_now != nullptr ? layout_holds.inside_now : &layout_holds.pending, h);
}

// The walk places the output section `sec` with the holds met before it.
void hold_place(vexa_section *sec, const vexa_layout_hold &before) {
  layout_hold_record &r = layout_holds;
  if (sec->owner != zelk_output_handle) return;
  const uint32_t index = sec->list_index;
  if (index >= r.before.size()) {
    const size_t size = std::max<size_t>(size_t{index} + 1, r.before.size() * 2);
    r.before.resize(size, vexa_layout_hold{});
    r.inside.resize(size, vexa_layout_hold{});
  }
  keep_hold(&r.before[index], before);
  r.walk_order.push_back(index);
}

// Lays out what the walks found for the back end's lookups.
void publish_holds() {
  layout_hold_record &r = layout_holds;
  if (r.walk_order != r.order) {
    r.order = r.walk_order;
    r.changed = true;
  }
  if (!r.changed) return;
  r.changed = false;
  const size_t n = r.order.size();
  r.place.assign(r.before.size(), 0);
  r.extra_sum.assign(2 * n + 1, 0);
  r.fixed_sum.assign(2 * n + 1, 0);
  r.point_at.assign(2 * n + 1, 0);
  std::vector<uint64_t> aligns;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t index = r.order[k];
    r.place[index] = static_cast<uint32_t>(2 * k + 2);
    for (size_t half = 0; half < 2; ++half) {
      const size_t slot = 2 * k + half;
      const vexa_layout_hold &h = half == 0 ? r.before[index] : r.inside[index];
      r.extra_sum[slot + 1] = r.extra_sum[slot] + h.extra;
      r.fixed_sum[slot + 1] = r.fixed_sum[slot] + h.fixed;
      if (h.align != 0) aligns.push_back(h.align);
      r.point_at[slot + 1] = static_cast<uint32_t>(aligns.size());
    }
  }
  // Runs of 1, 2, 4 ... points, each level made from the one below.
  const size_t points = aligns.size();
  size_t levels = 0;
  while ((size_t{1} << levels) <= points) ++levels;
  r.align_table.assign(levels * points, 0);
  for (size_t p = 0; p < points; ++p) r.align_table[p] = aligns[p];
  for (size_t k = 1; k < levels; ++k)
    for (size_t p = 0; p + (size_t{1} << k) <= points; ++p)
      r.align_table[k * points + p] = std::max(r.align_table[(k - 1) * points + p],
                                               r.align_table[(k - 1) * points + p + (size_t{1} << (k - 1))]);
  vexa_layout_holds &h = r.published;
  h.output = zelk_output_handle;
  h.section_count = static_cast<uint32_t>(r.place.size());
  h.point_count = static_cast<uint32_t>(points);
  h.place = r.place.data();
  h.extra_sum = r.extra_sum.data();
  h.fixed_sum = r.fixed_sum.data();
  h.point_at = r.point_at.data();
  h.align_table = r.align_table.data();
  zelk_link_info.layout_holds = &h;
}

// The output section keeps the size it was given (a section flag the sizing honours).
constexpr uint32_t kFixedSize = 0x800;

// The statements whose assignments evaluated DATA_SEGMENT_ALIGN and DATA_SEGMENT_RELRO_END.
zelk_statement *relro_start_stmt;
zelk_statement *relro_end_stmt;

zelk_fill_pattern empty_fill = {0, {0}};

// Whether the last sizing pass would give the same layout if run again after the regions
// were reset: it began with the regions at their origins, and no output section's
// start hung on what the pass itself changed (a size from before the pass, an alignment
// raised by its own input sections).
bool last_pass_repeatable;

// Whether the pass gives each output section it sizes its size as its size before
// relaxation, and how many statements with a section of their own it gave it to (each
// once: one not sized before in the pass). A relocatable link under the built-in script
// keeps the layout of its last pass (see keep_the_last_layout), which takes the sizes so;
// the pass does it as it goes, where each section's record is at hand, and when it
// reached every statement counted in zelk_os_sections_made no walk of them is left to do.
// Where the layout is made again instead, the reset of the regions takes every size anew.
bool raw_sizes_in_pass;
uint32_t raw_sizes_given;

bool regions_at_rest() {
  for (zelk_memory_region *r = zelk_region_list(); r; r = r->next)
    if (r->current != r->origin || r->last_os) return false;
  return true;
}

uint64_t to_addr(uint64_t size) { return size >> zelk_addr_shift; }
uint64_t to_size(uint64_t addr) { return addr << zelk_addr_shift; }

uint64_t align_power(uint64_t value, uint32_t power) {
  if (power >= 64) return 0;
  uint64_t mask = (uint64_t{1} << power) - 1;
  return (value + mask) & ~mask;
}

// A section that takes no room in memory: not allocated, or thread-local without contents
// in the file.
bool ignore_section(const vexa_section *s) {
  return (s->flags & ALLOC) == 0 || ((s->flags & THREAD_LOCAL) != 0 && (s->flags & LOAD) == 0);
}
bool is_tbss(const vexa_section *s) { return (s->flags & THREAD_LOCAL) != 0 && (s->flags & LOAD) == 0; }

bool is_default_region(const zelk_memory_region *r) { return std::strcmp(r->name_list.name, "*default*") == 0; }

bool other_regions_exist() {
  for (zelk_memory_region *r = zelk_region_list(); r; r = r->next)
    if (!is_default_region(r)) return true;
  return false;
}

zelk_stmt_padding *insert_padding(zelk_statement **position, zelk_statement *holder, zelk_fill_pattern *fill,
                                  uint64_t size, vexa_section *output, uint64_t dot) {
  zelk_stmt_padding *pad = nullptr;
  if (holder && holder->kind == stmt_padding &&
      reinterpret_cast<zelk_stmt_padding *>(holder)->output_section == output) {
    pad = reinterpret_cast<zelk_stmt_padding *>(holder);
  } else if (*position && (*position)->kind == stmt_padding &&
             reinterpret_cast<zelk_stmt_padding *>(*position)->output_section == output) {
    pad = reinterpret_cast<zelk_stmt_padding *>(*position);
  } else {
    pad = static_cast<zelk_stmt_padding *>(zelk_stmt_alloc(sizeof(zelk_stmt_padding)));
    std::memset(pad, 0, sizeof *pad);
    pad->header.kind = stmt_padding;
    pad->header.next = *position;
    *position = &pad->header;
    pad->output_section = output;
    pad->fill = fill ? fill : &empty_fill;
  }
  pad->output_offset = dot - output->address;
  pad->size = size;
  if (!(output->flags & kFixedSize)) output->size = to_size(dot + to_addr(size) - output->address);
  return pad;
}

// The data segment has one start and one RELRO end: a script that names either in a
// second assignment is refused at that assignment.
void check_relro_region(zelk_statement *s, zelk_expr_node *tree) {
  int marker = expld.dataseg.relro;
  if (marker == 1) {
    if (!relro_start_stmt)
      relro_start_stmt = s;
    else if (relro_start_stmt != s)
      diag_print("%F%P:%pS: DATA_SEGMENT_ALIGN used in more than one assignment\n", tree);
  } else if (marker == 2) {
    if (!relro_end_stmt)
      relro_end_stmt = s;
    else if (relro_end_stmt != s)
      diag_print("%F%P:%pS: DATA_SEGMENT_RELRO_END used in more than one assignment\n", tree);
  }
}

uint64_t size_output_section(zelk_out_section *os, uint64_t dot, bool *relax, bool check_regions) {
  if (os->constraint == -1) return dot;
  const bool first_in_pass = !os->processed_vma;
  // The holds before the section's start: those met since the last section, and its own
  // address where the script gives one, or the start of another region.
  vexa_layout_hold hold_before{};
  if (layout_holds.active) {
    hold_before = layout_holds.pending;
    layout_holds.pending = vexa_layout_hold{};
    if (os->addr_tree) {
      add_hold(&hold_before, zelk_expr_hold(os->addr_tree));
      if (os->section_alignment) {
        const int power = zelk_expr_get_power(os->section_alignment, "section alignment");
        if (power > 0) add_hold(&hold_before, {power < 40 ? uint64_t{1} << power : kHoldSumCap, 0, 0});
      }
    } else if (os->region && layout_holds.last_region && os->region != layout_holds.last_region) {
      add_hold(&hold_before, {0, 0, 1});
    }
  }
  if (os->addr_tree) {
    os->processed_vma = 0;
    zelk_expr_eval_in_section(os->addr_tree, vexa_abs_section, &dot);
    if (expld.result.valid_p) {
      dot = expld.result.value;
      if (expld.result.section && !vexa_is_abs_section(expld.result.section)) dot += expld.result.section->address;
    } else if (expld.phase != phase_mark) {
      diag_print("%F%P:%pS: non constant or forward reference address expression for section %s\n", os->addr_tree,
                 os->name);
    }
  }
  vexa_section *sec = os->made_section;
  if (!sec) {
    // A statement without a section of its own: its address still moved dot, and the holds
    // stay for the next section.
    if (layout_holds.active) layout_holds.pending = hold_before;
    return dot;
  }
  // A section sized from its own size before the pass (no input sections set it), or one
  // placed by its alignment (no address of its own) whose input sections raise that
  // alignment, would be laid out otherwise by a second pass.
  if (!(sec->flags & kFixedSize) && sec->size != 0) last_pass_repeatable = false;
  const uint32_t align_before = sec->align_log2;

  uint64_t newdot = dot;
  uint64_t dotdelta = 0;
  int section_alignment = 0;
  bool is_abs = vexa_is_abs_section(sec);
  if (is_abs) {
    if (sec->address != 0) internal_assert_fail("zelk/zelksize", __LINE__);
  } else {
    if (!os->addr_tree) {
      if (!os->region || ((sec->flags & (ALLOC | LOAD)) && is_default_region(os->region)))
        os->region = zelk_default_region_for(sec);
      if (!os->ignored && !ignore_section(sec) && !zelk_opts.relocatable && check_regions &&
          is_default_region(os->region) && other_regions_exist() && zelk_size_iteration == 1) {
        if (zelk_check_sections_in_force())
          diag_print("%F%P: error: no memory region specified for loadable section `%s'\n", sec->name);
        else
          diag_print("%P: warning: no memory region specified for loadable section `%s'\n", sec->name);
      }
      newdot = os->region->current;
      section_alignment = static_cast<int>(sec->align_log2);
    } else {
      section_alignment = zelk_expr_get_power(os->section_alignment, "section alignment");
    }
    if (section_alignment > 0) {
      uint64_t saved = newdot;
      int64_t diff = 0;
      newdot = align_power(newdot, static_cast<uint32_t>(section_alignment));
      dotdelta = newdot - saved;
      if (zelk_size_iteration == 1) {
        diff = static_cast<int64_t>(dotdelta);
      } else if (zelk_size_iteration > 1) {
        diff = static_cast<int64_t>(newdot - sec->address);
        uint64_t mask = section_alignment >= 64 ? ~uint64_t{0} : (uint64_t{1} << section_alignment) - 1;
        if ((static_cast<uint64_t>(diff) & mask) == 0) diff = 0;
      }
      if (diff != 0 && (zelk_conf.warn_section_align || os->addr_tree))
        diag_print("%P: warning: start of section %s changed by %ld\n", os->name, static_cast<long>(diff));
    }
    place_output_section(sec, newdot);
    sec->load_address = newdot;
    sec->user_set_address = 1;
    sec->offset_in_output = 0;
  }

  // The holds inside the section: its assignments to dot, and its size rounded to a block.
  vexa_layout_hold hold_inside{};
  vexa_layout_hold *outer_inside = layout_holds.inside_now;
  if (layout_holds.active) layout_holds.inside_now = &hold_inside;
  lang_size_sections_1(&os->children.head, os, os->fill, newdot, relax, check_regions);
  layout_holds.inside_now = outer_inside;
  if (layout_holds.active && is_abs) {
    add_hold(&hold_before, hold_inside);
    layout_holds.pending = hold_before;
  } else if (layout_holds.active) {
    if (os->block_value > 1) {
      const uint64_t block = os->block_value;
      add_hold(&hold_inside, (block & (block - 1)) == 0 ? vexa_layout_hold{block, 0, 0} : vexa_layout_hold{0, block, 0});
    }
    hold_place(sec, hold_before);
    if (sec->owner == zelk_output_handle) keep_hold(&layout_holds.inside[sec->list_index], hold_inside);
  }
  if (!os->addr_tree && sec->align_log2 != align_before) last_pass_repeatable = false;

  os->processed_vma = 1;
  if (is_abs || os->ignored) {
    // A statement dropped as empty can share its section with a later statement of the
    // same name (one with a constraint) that gives it contents: the two disagree, and no
    // layout holds both.
    if (sec->size != 0)
      diag_print(is_abs ? "%F%P: output section `%s' is the absolute section, which holds no contents\n"
                        : "%F%P: output section `%s' was dropped as empty, but another statement of that name "
                          "gives it contents\n",
                 os->name);
  } else {
    dot = sec->address;
    uint64_t block = os->block_value ? os->block_value : 1;
    uint64_t after = (dot + to_addr(sec->size) + block - 1) & ~(block - 1);
    if (!(sec->flags & kFixedSize)) sec->size = to_size(after - sec->address);
  }
  if (raw_sizes_in_pass && first_in_pass && !is_abs) {
    sec->raw_size = sec->size;
    ++raw_sizes_given;
  }

  // The load address.
  zelk_memory_region *r = os->region ? os->region : zelk_region_lookup("*default*", false);
  if (os->load_base) {
    sec->load_address = zelk_expr_get_abs(os->load_base, 0, "load base");
  } else if (os->lma_region) {
    uint64_t lma = os->lma_region->current;
    if (os->align_lma_with_input) {
      lma += dotdelta;
    } else {
      if (os->lma_region != os->region)
        section_alignment = zelk_expr_get_power(os->section_alignment, "section alignment");
      if (section_alignment > 0) lma = align_power(lma, static_cast<uint32_t>(section_alignment));
    }
    sec->load_address = lma;
  } else if (r->last_os && (sec->flags & ALLOC) && r->last_os->made_section) {
    vexa_section *last = r->last_os->made_section;
    if (dot < last->address && sec->size != 0 && dot + to_addr(sec->size) <= last->address) {
      // Dot moved backwards over the whole section: the load address stays the run-time one.
      // Sizing runs until the layout settles: say it once per section, not once a pass.
      if (last->address != last->load_address && !os->warned_dot_backwards) {
        os->warned_dot_backwards = 1;
        diag_print("%P: warning: dot moved backwards before `%s'\n", os->name);
      }
    } else {
      uint64_t lma;
      if (os->sectype == sectype_overlay)
        lma = last->load_address + to_addr(last->size);
      else
        lma = dot + last->load_address - last->address;
      if (section_alignment > 0) lma = align_power(lma, static_cast<uint32_t>(section_alignment));
      sec->load_address = lma;
    }
  }
  os->processed_lma = 1;

  if (((!ignore_section(sec) &&
        (sec->size != 0 || (!r->last_os && sec->address != sec->load_address) ||
         (r->last_os && r->last_os->made_section && dot >= r->last_os->made_section->address))) ||
       os->sectype == sectype_overlay_first) &&
      !os->lma_region && !zelk_opts.relocatable)
    r->last_os = os;

  if (is_abs || os->ignored) return dot;

  dotdelta = (!is_tbss(sec) || zelk_opts.relocatable) ? to_addr(sec->size) : 0;
  dot += dotdelta;
  if (os->update_dot_tree) {
    zelk_expr_eval_in_section(os->update_dot_tree, vexa_abs_section, &dot);
    if (layout_holds.active) add_hold(&layout_holds.pending, zelk_expr_hold(os->update_dot_tree));
  }

  if (os->region && (sec->flags & (ALLOC | LOAD))) {
    layout_holds.last_region = os->region;
    os->region->current = dot;
    if (check_regions) zelk_region_check(os, os->region, os->addr_tree, sec->address);
    if (os->lma_region && os->lma_region != os->region && ((sec->flags & LOAD) || os->align_lma_with_input)) {
      os->lma_region->current = sec->load_address + dotdelta;
      if (check_regions) zelk_region_check(os, os->lma_region, nullptr, sec->load_address);
    }
  }
  return dot;
}

// Sizes one input section; sets *removed when the statement leaves this list.
uint64_t size_input_section(zelk_statement **position, zelk_statement *holder, zelk_out_section *os,
                            zelk_fill_pattern *fill, bool *removed, uint64_t dot) {
  auto *is = reinterpret_cast<zelk_stmt_input_section *>(*position);
  vexa_section *i = is->section;
  vexa_section *o = os->made_section;
  *removed = false;
  if (zelk_conf.non_contiguous_regions && i->assigned_output && i->assigned_output != o) {
    *removed = true;
    return dot;
  }
  if (i->info_kind == SECTION_INFO_JUST_SYMS) {
    place_input_section(i, i->address - o->address);
    return dot;
  }
  if ((i->flags & EXCLUDE) || os->ignored) {
    place_input_section(i, dot - o->address);
    return dot;
  }
  if (os->subsection_alignment) {
    int power = zelk_expr_get_power(os->subsection_alignment, "subsection alignment");
    i->align_log2 = static_cast<uint32_t>(power < 0 ? 0 : power);
  }
  if (o->align_log2 < i->align_log2) o->align_log2 = i->align_log2;
  uint64_t needed = align_power(dot, i->align_log2) - dot;
  if (needed != 0) {
    insert_padding(position, holder, fill, to_size(needed), o, dot);
    dot += needed;
  }
  if (zelk_conf.non_contiguous_regions && os->region) {
    uint64_t end = os->region->origin + os->region->length;
    if (dot + to_addr(i->size) > end) {
      const char *out_name = i->out_section ? i->out_section->name : os->name;
      if (i->flags & LINKER_MADE)
        diag_print("%F%P: Output section '%s' not large enough for the linker-created stubs section '%s'.\n",
                   out_name, i->name);
      if (i->raw_size && i->raw_size != i->size)
        diag_print("%F%P: Relaxation not supported with --enable-non-contiguous-regions (section '%s' would "
                   "overflow '%s' after it changed size).\n",
                   i->name, out_name);
      *removed = true;
      i->out_section = nullptr;
      return end;
    }
  }
  place_input_section(i, dot - o->address);
  dot += to_addr(i->size);
  if (!(o->flags & kFixedSize)) o->size = to_size(dot - o->address);
  if (zelk_conf.non_contiguous_regions) {
    i->assigned_output = o;
    i->out_section = o;
  }
  return dot;
}

}  // namespace

void zelk_insert_padding(zelk_statement **position, zelk_statement *holder, zelk_fill_pattern *fill, uint64_t size,
                         vexa_section *output, uint64_t dot) {
  insert_padding(position, holder, fill, size, output, dot);
}

zelk_relax_settled_test zelk_relax_settled;

namespace {
constexpr int kLookAhead = 8;

// Runs of settled input sections. Within the relaxation trips (and the layout pass after
// them) only the relaxation calls and the sizing walks themselves run between one walk and
// the next, and a call changes no section but its own. Take a run of consecutive
// input-section statements of one list (with the padding between them) whose sections
// relaxation will change no more. When a walk has sized one of its sections (the padding
// before it included) to the offset the walk before gave it, in the same output section at
// the same address, with the same fill, every statement after it in the run is sized
// exactly as that walk sized it: the same padding, the same offsets, the same end. The
// walk then gives the output section what the rest of the run gave it (its size up to the
// run's end, its alignment) and goes on after the run, without visiting the statements or
// their sections. A run is recorded by a relaxation trip, and a record is good for the
// walk right after the one that made or used it: the offsets in the section records are
// then that walk's. (Each walk of the trips leaves out the relaxation calls of settled
// sections, runs or not: such a call would only return.)
struct settled_run {
  zelk_statement *last;  // the run's last input-section statement
  zelk_out_section *os;
  zelk_fill_pattern *fill;
  uint64_t end;          // dot after the last statement
  uint64_t out_address;  // the output section's address then
  uint32_t max_align;    // the largest alignment of its sections
  uint32_t walk;         // the walk that sized it
};
// Whether the output section lies where it lay when the run was last sized, or moved by
// a multiple of the run's largest alignment. The walk's offsets are the output section's:
// where a section of the run lands at the offset it had, every later one is then given
// the padding and the offset it had, and the run ends as far past the section's start
// as it did. (The two walks of a trip that moves the start of the relocations made
// read-only give its sections two addresses in turn.)
bool moved_by_alignment(const settled_run &r, const vexa_section *o) {
  const uint64_t moved = o->address - r.out_address;
  return moved == 0 || (r.max_align < 64 && (moved & ((uint64_t{1} << r.max_align) - 1)) == 0);
}
// Shorter runs are walked: a record costs more than a few statements.
constexpr uint32_t kShortestRun = 16;
bool runs_kept;          // within zelk_relax_sections
uint32_t sizing_walk;    // walks made, counted by zelk_size_pass
std::unordered_map<const zelk_statement *, settled_run> settled_runs;

bool runs_carried;       // kept by the last zelk_relax_sections for the next one

void forget_settled_runs() {
  runs_kept = false;
  runs_carried = false;
  settled_runs.clear();
}

// The run being recorded by one list's walk.
struct open_run {
  zelk_statement *first = nullptr;
  zelk_statement *last = nullptr;
  uint64_t end = 0;
  uint32_t max_align = 0;
  uint32_t count = 0;
  zelk_fill_pattern *fill = nullptr;

  void close(zelk_out_section *os) {
    if (first && count >= kShortestRun)
      settled_runs[first] = settled_run{last, os, fill, end, os->made_section->address, max_align, sizing_walk};
    drop();
  }
  void drop() {
    first = nullptr;
    count = 0;
  }
};

// Whether the section can join a run: sized the plain way (not a linker-made section,
// unless the emulation says it sizes none between walks) and settled for its target's
// relaxation (a call of which would now only return, as would every later one). An
// excluded section takes no room and no alignment, only the offset dot has (the empty
// .rela companions of a dynamic link's input sections are thousands of them); nothing
// excludes a section within the trips.
bool settled_section(const vexa_section *i) {
  if (!zelk_relax_settled.relax || !zelk_relax_settled.settled) return false;
  if (i->info_kind == SECTION_INFO_JUST_SYMS) return false;
  if ((i->flags & LINKER_MADE) != 0 && !zelk_relax_settled.linker_made_fixed) return false;
  const vexa *owner = i->owner;
  return owner && owner->target && owner->target->relax_input_section == zelk_relax_settled.relax &&
         zelk_relax_settled.settled(i, &zelk_link_info);
}

// Asks for the parts of an input section's record that sizing and relaxing read. Sizing
// alone reads only the fields up to the alignment (flags, size, offset): a pass that does
// not relax leaves the rest of the record where it is.
inline void prefetch_section(const vexa_section *section, bool relaxing) {
  const char *r = reinterpret_cast<const char *>(section);
  __builtin_prefetch(r);
  __builtin_prefetch(r + 64);
  if (!relaxing) {
    __builtin_prefetch(r + offsetof(vexa_section, align_log2) + sizeof(uint32_t) - 1);
    return;
  }
  __builtin_prefetch(r + 128);
  __builtin_prefetch(r + 192);
  __builtin_prefetch(r + offsetof(vexa_section, owner) + sizeof(vexa *) - 1);
}
// Asks for an output-section statement some statements ahead: its record (the sizing
// reads fields across all of it), its section's record and its first statement. A list of
// orphans is one such statement for each section, each with one input section.
inline void prefetch_out_section(const zelk_out_section *o) {
  const char *r = reinterpret_cast<const char *>(o);
  __builtin_prefetch(r);
  __builtin_prefetch(r + 64);
  __builtin_prefetch(r + 128);
  __builtin_prefetch(r + sizeof(zelk_out_section) - 1);
  if (const vexa_section *sec = o->made_section) {
    const char *b = reinterpret_cast<const char *>(sec);
    __builtin_prefetch(b);
    __builtin_prefetch(b + 64);
  }
  __builtin_prefetch(o->children.head);
}

// Nearer than the cursor above: the first input section of an output section whose first
// statement that cursor asked for.
inline void prefetch_first_input(const zelk_statement *s, bool relaxing) {
  if (s->kind != stmt_output_section) return;
  const zelk_statement *c = reinterpret_cast<const zelk_out_section *>(s)->children.head;
  if (c && c->kind == stmt_input_section)
    prefetch_section(reinterpret_cast<const zelk_stmt_input_section *>(c)->section, relaxing);
}
}  // namespace

uint64_t lang_size_sections_1(zelk_statement **list, zelk_out_section *os, zelk_fill_pattern *fill, uint64_t dot,
                              bool *relax, bool check_regions) {
  zelk_statement *holder = nullptr;  // the statement whose next field *prev is
  zelk_statement **prev = list;
  // The walk goes through many statements and input-section records that lie far apart:
  // a cursor some statements ahead asks for them before the walk reaches them. It only
  // reads; statements taken out of the list stay readable.
  zelk_statement *ahead = *list;
  zelk_statement *near = *list;
  for (int i = 0; i < kLookAhead && ahead; ++i) {
    ahead = ahead->next;
    if (i < kLookAhead / 2 && near) near = near->next;
  }
  // Runs of settled sections are kept where each section is sized the plain way.
  const bool runs = runs_kept && os && os->made_section && !os->ignored && !os->subsection_alignment &&
                    !zelk_conf.non_contiguous_regions;
  const bool record = runs && relax != nullptr;
  open_run run;
  settled_run *following = nullptr;  // the record of the run the walk is in
  while (zelk_statement *s = *prev) {
    bool removed = false;
    if (runs && s->kind == stmt_input_section && !following && !settled_runs.empty()) {
      auto found = settled_runs.find(s);
      if (found != settled_runs.end()) {
        settled_run &r = found->second;
        if (r.walk + 1 == sizing_walk && r.os == os && r.fill == fill && moved_by_alignment(r, os->made_section)) {
          // The run is sized statement by statement until a section lands where it
          // landed before.
          run.close(os);
          following = &r;
        }
      }
    }
    if (s->kind != stmt_input_section && s->kind != stmt_padding) {
      if (run.first) run.close(os);
      following = nullptr;
    }
    if (ahead) {
      __builtin_prefetch(ahead->next);
      if (ahead->kind == stmt_input_section)
        prefetch_section(reinterpret_cast<zelk_stmt_input_section *>(ahead)->section, relax != nullptr);
      else if (ahead->kind == stmt_output_section)
        prefetch_out_section(reinterpret_cast<zelk_out_section *>(ahead));
      ahead = ahead->next;
    }
    if (near) {
      prefetch_first_input(near, relax != nullptr);
      near = near->next;
    }
    switch (s->kind) {
      case stmt_output_section:
        dot = size_output_section(reinterpret_cast<zelk_out_section *>(s), dot, relax, check_regions);
        break;
      case stmt_constructors:
        dot = lang_size_sections_1(&zelk_constructor_list.head, os, fill, dot, relax, check_regions);
        break;
      case stmt_data: {
        auto *d = reinterpret_cast<zelk_stmt_data *>(s);
        vexa_section *o = os->made_section;
        d->output_offset = dot - o->address;
        d->output_section = o;
        zelk_expr_eval_in_section(d->exp, vexa_abs_section, &dot);
        uint64_t size = zelk_data_size(d->type, "zelk/zelksize", "lang_size_sections_1");
        if (size < to_size(1)) size = to_size(1);
        dot += to_addr(size);
        if (!(o->flags & kFixedSize)) o->size = to_size(dot - o->address);
        break;
      }
      case stmt_reloc: {
        auto *r = reinterpret_cast<zelk_stmt_reloc *>(s);
        vexa_section *o = os->made_section;
        r->output_offset = dot - o->address;
        r->output_section = o;
        if (!r->howto) internal_abort("zelk/zelksize", __LINE__, "lang_size_sections_1");
        dot += to_addr(vexa_get_reloc_size(r->howto));
        if (!(o->flags & kFixedSize)) o->size = to_size(dot - o->address);
        break;
      }
      case stmt_wild:
        dot = lang_size_sections_1(&reinterpret_cast<zelk_wild *>(s)->children.head, os, fill, dot, relax,
                                   check_regions);
        break;
      case stmt_object_symbols:
        zelk_link_info.file_symbols_section = os->made_section;
        if (os->made_section) os->made_section->flags |= GC_KEEP;
        break;
      case stmt_fill: {
        auto *f = reinterpret_cast<zelk_stmt_fill *>(s);
        fill = f->fill;
        f->output_section = os->made_section;
        break;
      }
      case stmt_input_section: {
        vexa_section *i = reinterpret_cast<zelk_stmt_input_section *>(s)->section;
        // A call that would only return is not made.
        bool settled = relax && settled_section(i);
        if (relax && !settled) {
          bool again = false;
          vexa *owner = i->owner;
          const unsigned said = zelk_conf.library_errors;
          if (owner && owner->target && owner->target->relax_input_section &&
              !owner->target->relax_input_section(owner, i, &zelk_link_info, &again)) {
            // A refusal the library gave an error of its own for (damage of the input) is
            // that error; the section is not said again.
            if (zelk_conf.library_errors != said) ostrum_exit(1);
            diag_print("%F%P: %pB(%pA): can't relax section: %E\n", owner, i);
          }
          if (again) *relax = true;
          if (record) settled = settled_section(i);
        }
        const uint64_t before = i->offset_in_output;
        dot = size_input_section(prev, holder, os, fill, &removed, dot);
        if (following) {
          settled_run &r = *following;
          if (s == r.last) {
            following = nullptr;
          } else if (!removed && i->offset_in_output == before) {
            vexa_section *o = os->made_section;
            r.walk = sizing_walk;
            following = nullptr;
            run.drop();
            if (o->align_log2 < r.max_align) o->align_log2 = r.max_align;
            dot = r.end + (o->address - r.out_address);
            r.end = dot;
            r.out_address = o->address;
            if (!(o->flags & kFixedSize)) o->size = to_size(dot - o->address);
            holder = r.last;
            prev = &holder->next;
            ahead = *prev;
            near = *prev;
            for (int k = 0; k < kLookAhead && ahead; ++k) {
              ahead = ahead->next;
              if (k < kLookAhead / 2 && near) near = near->next;
            }
            continue;
          }
        }
        if (record) {
          if (removed || !settled) {
            run.close(os);
          } else {
            if (!run.first) {
              run.first = s;
              run.fill = fill;
              run.max_align = 0;
            }
            run.last = s;
            run.end = dot;
            if (run.max_align < i->align_log2 && (i->flags & EXCLUDE) == 0) run.max_align = i->align_log2;
            ++run.count;
          }
        }
        break;
      }
      case stmt_assignment: {
        auto *a = reinterpret_cast<zelk_stmt_assignment *>(s);
        uint64_t newdot = dot;
        zelk_expr_node *tree = a->exp;
        expld.dataseg.relro = 0;
        zelk_expr_eval_in_section(tree, os->made_section, &newdot);
        check_relro_region(s, tree);
        expld.dataseg.relro = 0;
        if ((tree->node_class == NODE_PROVIDED || tree->node_class == NODE_ASSIGN) &&
            std::strcmp(tree->u.assign.dst, ".") != 0)
          os->update_dot = 1;
        if (!os->ignored) {
          if (layout_holds.active && tree->node_class == NODE_ASSIGN && std::strcmp(tree->u.assign.dst, ".") == 0)
            hold_in_walk(zelk_expr_hold(tree->u.assign.src));
          if (os == zelk_abs_output_section) {
            zelk_memory_region *region = zelk_region_lookup("*default*", false);
            layout_holds.last_region = region;
            region->current = newdot;
          } else if (newdot != dot) {
            // The padding goes after the assignment, which may read dot; the walk goes on
            // after it so that a later pass can shrink it again.
            zelk_stmt_padding *pad = insert_padding(&s->next, s, fill, to_size(newdot - dot), os->made_section, dot);
            s = &pad->header;
            // Moving dot asks for room, unless the script said the section takes none (a
            // no-load section of an ELF output is still allocated).
            if (os->sectype != sectype_noalloc) os->made_section->flags |= ALLOC;
          }
          dot = newdot;
        }
        break;
      }
      case stmt_padding: {
        auto *p = reinterpret_cast<zelk_stmt_padding *>(s);
        p->size = 0;
        p->output_offset = dot - os->made_section->address;
        break;
      }
      case stmt_group:
        dot = lang_size_sections_1(&reinterpret_cast<zelk_stmt_group *>(s)->children.head, os, fill, dot, relax,
                                   check_regions);
        break;
      case stmt_address:
      case stmt_input_file:
      case stmt_insert:
      case stmt_output_file:
      case stmt_target: break;
      default: internal_abort("zelk/zelksize", __LINE__, "lang_size_sections_1");
    }
    // Step past padding put in front of the statement (input sections) or after it
    // (assignments, where s is now that padding).
    while (*prev != s) {
      holder = *prev;
      prev = &holder->next;
    }
    if (removed) {
      *prev = s->next;
      continue;
    }
    holder = s;
    prev = &s->next;
  }
  if (run.first) run.close(os);
  return dot;
}

void zelk_size_pass(bool *relax, bool check_regions) {
  ++sizing_walk;
  // Where an input section may leave its output section for another, the offsets do not
  // bound its moves.
  zelk_link_info.layout_moves_counted = !zelk_conf.non_contiguous_regions;
  zelk_link_info.layout_moved_before = zelk_link_info.layout_moved;
  walk_largest_address_move = 0;
  walk_largest_offset_move = 0;
  ++zelk_statement_iteration;
  if (expld.phase != phase_mark) ++zelk_size_iteration;
  last_pass_repeatable = relax == nullptr && regions_at_rest();
  raw_sizes_in_pass = relax == nullptr && zelk_opts.relocatable && !zelk_script_file_read &&
                      zelk_link_info.relax_passes == 0 && zelk_expression_statements == 0;
  raw_sizes_given = 0;
  // A relocatable link is not relaxed: its many output sections need no holds.
  layout_holds.active = !zelk_opts.relocatable;
  layout_holds.walk_order.clear();
  layout_holds.pending = vexa_layout_hold{};
  layout_holds.inside_now = nullptr;
  layout_holds.last_region = nullptr;
  lang_size_sections_1(&zelk_statement_list.head, zelk_abs_output_section, nullptr, 0, relax, check_regions);
  if (layout_holds.active) publish_holds();
}

namespace {

// Moves the sections before DATA_SEGMENT_RELRO_END so that the range ends on a page
// boundary; answers the page-aligned end.
uint64_t size_relro_segment_once(zelk_dataseg &seg) {
  uint64_t page = seg.pagesize;
  uint64_t relro_end = (seg.relro_end + page - 1) & ~(page - 1);
  uint64_t desired_end = relro_end - seg.relro_offset;
  vexa *out = zelk_output_handle;
  for (vexa_section *sec = out ? out->last_section : nullptr; sec; sec = sec->prev_section) {
    if ((sec->flags & ALLOC) && sec->address >= seg.base && sec->address < seg.relro_end - seg.relro_offset) {
      uint64_t size = is_tbss(sec) ? 0 : to_addr(sec->size);
      uint64_t start = desired_end - size;
      if (sec->align_log2 < 64) start &= ~((uint64_t{1} << sec->align_log2) - 1);
      desired_end = start;
    }
  }
  seg.phase = dataseg_relro_adjust;
  if (desired_end < seg.base) internal_assert_fail("zelk/zelksize", __LINE__);
  seg.base = desired_end;
  return relro_end;
}

bool size_segment(zelk_dataseg &seg) {
  uint64_t page = seg.pagesize;
  if (page != 0) {
    uint64_t first = (page - seg.base % page) % page;
    uint64_t last = seg.end % page;
    if (first && last && seg.base / page != seg.end / page && first + last <= page) {
      seg.phase = dataseg_adjust;
      return true;
    }
  }
  seg.phase = dataseg_done;
  return false;
}

}  // namespace

void zelk_size_sections(bool *relax, bool check_regions) {
  expld.phase = phase_allocating;
  expld.dataseg.phase = dataseg_none;
  zelk_size_pass(relax, check_regions);
  if (expld.dataseg.phase != dataseg_end_seen) {
    expld.dataseg.phase = dataseg_done;
    return;
  }
  zelk_dataseg &seg = expld.dataseg;
  bool reset = false;
  if (zelk_link_info.relro && seg.relro_end && seg.pagesize) {
    uint64_t saved_base = seg.base;
    uint64_t page_end = size_relro_segment_once(seg);
    zelk_reset_regions();
    zelk_size_pass(relax, check_regions);
    if (seg.relro_end > page_end) {
      // Assignments or addresses in the script added padding the move did not plan for.
      seg.base = saved_base;
      reset = true;
    }
  } else if (size_segment(seg)) {
    reset = true;
  }
  if (reset) {
    zelk_reset_regions();
    zelk_size_pass(relax, check_regions);
  }
  if (zelk_link_info.relro && seg.relro_end) {
    zelk_link_info.relro_start = seg.base;
    zelk_link_info.relro_end = seg.relro_end;
  }
}

namespace {

// A relocatable link under the built-in script asks for no relaxation trips, and the
// emulation comes here straight from the sizing of the allocation phase: the layout pass
// would evaluate the assignments, reset the regions and size every output section again.
// With no statement that evaluates an expression in the list (no assignment, as --defsym
// makes, no data or relocation statement), no region but the default one (which spans
// the address space, so its checks find nothing), no sections kept out of regions they
// overflow, and a last pass that a second one would repeat, that pass gives every
// section and statement the values it has now and says nothing: only what it leaves
// besides is made here. A walk of the 200,000 output sections of a relocatable link of
// many objects, and of their statements, three times over, is saved.
bool layout_pass_repeats_the_last() {
  if (!zelk_opts.relocatable || zelk_script_file_read || zelk_link_info.relax_passes != 0) return false;
  if (zelk_expression_statements != 0 || zelk_conf.non_contiguous_regions || !last_pass_repeatable) return false;
  if (expld.dataseg.phase != dataseg_done) return false;
  for (zelk_memory_region *r = zelk_region_list(); r; r = r->next)
    if (!is_default_region(r) || r->origin != 0 || r->length != ~uint64_t{0}) return false;
  return true;
}

// What the assignments' pass, the reset of the regions and the sizing pass leave that the
// last pass did not: each output section's size before relaxation taken as its size now
// (as the reset takes it), the counts of passes and the phases. A section the last pass
// did not size (its statement disabled or not in the list) would be left empty by the
// reset: one that is not empty now answers false, and the caller runs the passes.
bool keep_the_last_layout() {
  bool same = true;
  auto keep = [&same](zelk_out_section *os) {
    vexa_section *sec = os->made_section;
    if (!sec) return;
    sec->raw_size = sec->size;
    if ((os->constraint == -1 || !os->processed_vma) && !(sec->flags & kFixedSize) && sec->size != 0) same = false;
  };
  if (raw_sizes_in_pass && raw_sizes_given == zelk_os_sections_made) {
    // The pass reached every statement with a section of its own making and took their
    // sizes: each was sized (its processed mark set), so only the *ABS* statement is left.
    if (zelk_abs_output_section) keep(zelk_abs_output_section);
  } else {
    for (zelk_statement *s = zelk_os_list.head; s;
         s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_out_section *>(s)->next))
      keep(reinterpret_cast<zelk_out_section *>(s));
  }
  if (!same) return false;
  ++zelk_statement_iteration;
  ++zelk_statement_iteration;
  ++zelk_size_iteration;
  expld.phase = phase_allocating;
  expld.dataseg.phase = dataseg_done;
  return true;
}

}  // namespace

void zelk_forget_settled_runs() { forget_settled_runs(); }

void zelk_relax_sections(bool need_layout, bool carry_runs) {
  // Records carried from the call before are good for this call's first walk only if no
  // walk came in between (each record names the walk that made or used it).
  if (!runs_carried) forget_settled_runs();
  runs_carried = false;
  runs_kept = zelk_relax_settled.relax != nullptr && zelk_relax_settled.settled != nullptr;
  struct forget {
    bool carry;
    ~forget() {
      if (carry) {
        runs_kept = false;
        runs_carried = true;
      } else {
        forget_settled_runs();
      }
    }
  } at_end{carry_runs};
  if (zelk_link_info.relax_state < 2) {
    int passes = zelk_link_info.relax_passes;
    zelk_link_info.relax_pass = 0;
    for (int i = 0; i < passes; ++i) {
      zelk_link_info.relax_trip = -1;
      bool again;
      do {
        ++zelk_link_info.relax_trip;
        zelk_do_assignments(phase_assigning);
        zelk_reset_regions();
        again = false;
        zelk_size_sections(&again, false);
      } while (again);
      ++zelk_link_info.relax_pass;
    }
    need_layout = true;
  }
  if (need_layout) {
    if (layout_pass_repeats_the_last() && keep_the_last_layout()) return;
    zelk_do_assignments(phase_assigning);
    zelk_reset_regions();
    zelk_size_sections(nullptr, true);
  }
}

namespace {

bool relro_input_has_size(vexa_section *s) {
  vexa_section *out = s->out_section;
  return out && out->owner == zelk_output_handle && !(out->flags & EXCLUDE) && (s->flags & ALLOC) &&
         !is_tbss(s) && s->size != 0;
}

struct relro_search {
  bool found;
};

void relro_wild_visit(zelk_wild *, zelk_section_pattern *, vexa_section *section, zelk_flag_condition *,
                      zelk_input_file *, void *data) {
  auto *search = static_cast<relro_search *>(data);
  if (!search->found && relro_input_has_size(section)) search->found = true;
}

// Searches statements from first up to (not including) end; answers whether end was met.
bool relro_search_list(zelk_statement *first, zelk_statement *end, relro_search *search, int depth) {
  for (zelk_statement *s = first; s && !search->found; s = s->next) {
    if (s == end) return true;
    switch (s->kind) {
      case stmt_wild: zelk_walk_wild(reinterpret_cast<zelk_wild *>(s), relro_wild_visit, search); break;
      case stmt_output_section:
        if (depth < 64 && relro_search_list(reinterpret_cast<zelk_out_section *>(s)->children.head, end, search,
                                            depth + 1))
          return true;
        break;
      case stmt_group:
        if (depth < 64 &&
            relro_search_list(reinterpret_cast<zelk_stmt_group *>(s)->children.head, end, search, depth + 1))
          return true;
        break;
      case stmt_constructors:
        if (depth < 64 && relro_search_list(zelk_constructor_list.head, end, search, depth + 1)) return true;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace

void zelk_find_relro_sections() {
  relro_search search{false};
  if (relro_start_stmt) {
    // The start statement lies in some list; walk on from it through the following
    // statements of that list (and the lists below them) until the end statement.
    zelk_wild_scope_begin();
    relro_search_list(relro_start_stmt, relro_end_stmt, &search, 0);
    zelk_wild_scope_end();
  }
  if (!search.found) zelk_link_info.relro = 0;
}

void zelk_size_reset() {
  forget_settled_runs();
  layout_holds = layout_hold_record{};
  zelk_link_info.layout_holds = nullptr;
  zelk_size_iteration = 0;
  last_pass_repeatable = false;
  relro_start_stmt = nullptr;
  relro_end_stmt = nullptr;
}
