// Writing the output: every statement that contributes bytes becomes a link order of its
// output section, sections are cut into numbered pieces when a split setting asks for it,
// and the output target's final link writes the contents. Also the segment-mapping loop
// that the ELF emulations run after allocation, and their CTF hooks.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libctf/ctf.h>
#include <ostrum/alloc.h>
#include <ostrum/host.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/link.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/target.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-out.h>
#include <vexa/elf/elf-strtab.h>

#include "zelk/zelkout.h"
#include "zelk/zelkphase.h"

void build_link_order(zelk_statement *s);


namespace {

// The output section of a statement that makes an order must belong to the output file;
// orders are made only for sections with contents, or loaded thread-local ones.
bool takes_orders(vexa_section *out, int line) {
  if (!out || out->owner != zelk_output_handle) internal_assert_fail("zelk/zelkwrite", line);
  return (out->flags & CONTENTS) || ((out->flags & LOAD) && (out->flags & THREAD_LOCAL));
}

vexa_link_order *new_order(vexa_section *out) {
  vexa_link_order *o = vexa_append_link_order(zelk_output_handle, out);
  if (!o) diag_print("%F%P: vexa_new_link_order failed\n");
  return o;
}

uint8_t *pool_bytes(uint64_t size) {
  auto *p = static_cast<uint8_t *>(vexa_pool_zalloc(zelk_output_handle, size ? size : 1));
  if (!p) diag_print("%F%P: vexa_new_link_order failed\n");
  return p;
}

void data_order(zelk_stmt_data *d) {
  if (!takes_orders(d->output_section, __LINE__)) return;
  const vexa_target *t = zelk_output_handle->target;
  uint8_t *buffer = pool_bytes(8);
  uint32_t width = zelk_data_size(d->type, "zelk/zelkwrite", "build_link_order");
  switch (width) {
    case 8: t->data_put_64(d->value, buffer); break;
    case 4: t->data_put_32(d->value, buffer); break;
    case 2: t->data_put_16(d->value, buffer); break;
    default: buffer[0] = static_cast<uint8_t>(d->value); break;
  }
  vexa_link_order *o = new_order(d->output_section);
  o->order_kind = LINK_ORDER_DATA;
  o->offset = d->output_offset;
  o->size = width;
  o->u.data.fill = buffer;
  o->u.data.fill_size = width;
}

void input_order(zelk_stmt_input_section *is) {
  vexa_section *i = is->section;
  if (i->info_kind == SECTION_INFO_JUST_SYMS || (i->flags & EXCLUDE)) return;
  if (!takes_orders(i->out_section, __LINE__)) return;
  vexa_link_order *o = new_order(i->out_section);
  o->offset = i->offset_in_output;
  o->size = i->size;
  if ((i->flags & NEVER_LOAD) && !(i->flags & DEBUGGING)) {
    // A section that is never loaded contributes zeros over its size.
    o->order_kind = LINK_ORDER_DATA;
    o->u.data.fill = pool_bytes(1);
    o->u.data.fill_size = 1;
  } else {
    o->order_kind = LINK_ORDER_INDIRECT;
    o->u.indirect.section = i;
  }
}

void padding_order(zelk_stmt_padding *p) {
  if (!takes_orders(p->output_section, __LINE__)) return;
  vexa_link_order *o = new_order(p->output_section);
  o->order_kind = LINK_ORDER_DATA;
  o->offset = p->output_offset;
  o->size = p->size;
  o->u.data.fill = p->fill ? p->fill->data : nullptr;
  o->u.data.fill_size = p->fill ? static_cast<uint32_t>(p->fill->size) : 0;
}

void reloc_order(zelk_stmt_reloc *r) {
  if (!takes_orders(r->output_section, __LINE__)) return;
  if (!r->howto) internal_abort("zelk/zelkwrite", __LINE__, "build_link_order");
  vexa_link_order *o = new_order(r->output_section);
  o->offset = r->output_offset;
  o->size = vexa_get_reloc_size(r->howto);
  auto *data = static_cast<vexa_reloc_order_data *>(vexa_pool_zalloc(zelk_output_handle, sizeof(vexa_reloc_order_data)));
  if (!data) diag_print("%F%P: vexa_new_link_order failed\n");
  data->code = static_cast<vexa_reloc_code>(r->reloc);
  data->addend = static_cast<int64_t>(r->addend_value);
  if (!r->name) {
    o->order_kind = LINK_ORDER_SECTION_RELOC;
    vexa_section *s = r->section;
    if (s && s->owner == zelk_output_handle) {
      data->target.section = s;
    } else {
      data->target.section = s ? s->out_section : nullptr;
      if (s) data->addend += static_cast<int64_t>(s->offset_in_output);
    }
  } else {
    o->order_kind = LINK_ORDER_SYMBOL_RELOC;
    data->target.name = r->name;
  }
  o->u.reloc.p = data;
}

// ---------------------------------------------------------------------------------------
// Splitting output sections
// ---------------------------------------------------------------------------------------

bool may_split(const char *name) {
  size_t n = std::strlen(name);
  if (n >= 8 && std::strncmp(name, ".stab", 5) == 0 && std::strcmp(name + n - 3, "str") == 0) return false;
  return std::strcmp(name, "$GDB_STRINGS$") != 0;
}

// The name without a final ".<digits>" (the dot not being the first character).
std::string split_base(const char *name) {
  std::string s(name);
  size_t end = s.size();
  size_t i = end;
  while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
  if (i > 1 && s[i - 1] == '.') return s.substr(0, i - 1);
  return s;
}

vexa_section *clone_section(vexa_section *visited, vexa_section *current, int *counter) {
  vexa *out = zelk_output_handle;
  std::string base = split_base(visited->name);
  // The section keeps the name it is given, so the name lives in the output's pool.
  char *unique = vexa_get_unique_section_name(out, base.c_str(), counter);
  char *name = nullptr;
  if (unique) {
    size_t length = std::strlen(unique) + 1;
    name = static_cast<char *>(vexa_pool_alloc(out, length));
    if (name) std::memcpy(name, unique, length);
    std::free(unique);
  }
  vexa_section *n = name ? vexa_add_duplicate_section(out, name) : nullptr;
  vexa_link_hash_entry *h =
      n && zelk_link_info.link_table ? vexa_link_find_symbol(zelk_link_info.link_table, name, true, true, false)
                                     : nullptr;
  if (!name || !n || !h) diag_print("%F%P: clone section failed: %E\n");
  h->state = LINK_DEFINED;
  h->u.def.value = 0;
  h->u.def.section = n;
  vexa_section_note_definition(n);
  n->flags = current->flags;
  n->address = current->address;
  n->user_set_address = current->user_set_address;
  n->load_address = current->load_address;
  n->offset_in_output = current->offset_in_output;
  n->align_log2 = current->align_log2;
  n->size = 0;
  n->out_section = n;
  n->num_relocs = 0;
  n->relocs = nullptr;
  if (out->target->copy_section_private) out->target->copy_section_private(out, current, out, n);
  return n;
}

void split_sections() {
  vexa *out = zelk_output_handle;
  uint32_t visit = out->num_sections;
  bool relocatable = zelk_opts.relocatable != 0;
  vexa_section *visited = out->first_section;
  for (uint32_t n = 0; n < visit && visited; ++n, visited = visited->next_section) {
    uint64_t relocs = 0, lines = 0, bytes = 0;
    uint64_t address = visited->address;
    int counter = 0;
    vexa_section *current = visited;
    vexa_link_order *previous = nullptr;
    for (vexa_link_order *p = current->order_first.order; p; p = p->next) {
      uint64_t p_relocs = 0, p_lines = 0, p_size = 0;
      if (p->order_kind == LINK_ORDER_INDIRECT) {
        vexa_section *i = p->u.indirect.section;
        // An ELF input section carries no line-number records (their count, always 0,
        // is no longer kept in the section record), so only relocations count here.
        p_lines = 0;
        p_relocs = relocatable ? i->num_relocs : 0;
        p_size = p->size;
      } else if (p->order_kind == LINK_ORDER_SECTION_RELOC || p->order_kind == LINK_ORDER_SYMBOL_RELOC) {
        p_relocs = relocatable ? 1 : 0;
      }
      relocs += p_relocs;
      bool split = previous &&
                   (relocs >= zelk_conf.split_by_reloc || lines + p_lines >= zelk_conf.split_by_reloc ||
                    bytes + p_size >= zelk_conf.split_by_file) &&
                   may_split(current->name);
      if (!split) {
        lines += p_lines;
        bytes += p_size;
        previous = p;
        continue;
      }
      vexa_section *fresh = clone_section(visited, current, &counter);
      fresh->order_first.order = p;
      fresh->order_last.order = current->order_last.order;
      current->order_last.order = previous;
      previous->next = nullptr;
      uint64_t shift = p->offset;
      fresh->size = current->size - shift;
      current->size = shift;
      address += shift;
      fresh->address = address;
      fresh->load_address = address;
      for (vexa_link_order *q = p; q; q = q->next) {
        q->offset -= shift;
        if (q->order_kind == LINK_ORDER_INDIRECT) {
          q->u.indirect.section->out_section = fresh;
          q->u.indirect.section->offset_in_output = q->offset;
        }
      }
      current = fresh;
      relocs = p_relocs;
      lines = p_lines;
      bytes = p_size;
      previous = p;
    }
  }
}

// The link orders are made in the order of zelk_walk_statements (each statement, then the
// lists below it). The statements, their input sections and those sections' output
// sections lie far apart on a large link (a relocatable link of many objects has an
// output-section statement for each input section): cursors some statements ahead ask
// for each in turn, the farthest for the statement, the nearer ones for what it leads to.
constexpr int kOrderLookAhead = 8;

inline void prefetch_section_fields(const vexa_section *i) {
  const char *r = reinterpret_cast<const char *>(i);
  __builtin_prefetch(r);
  __builtin_prefetch(r + 64);
  __builtin_prefetch(r + offsetof(vexa_section, order_last));
  __builtin_prefetch(r + offsetof(vexa_section, owner));
}

// What a statement leads to at depth 0 (itself and its first statement below), 1 (that
// statement's input section) and 2 (the input section's output section).
inline void prefetch_for_order(const zelk_statement *s, int depth) {
  const zelk_statement *input = s;
  if (s->kind == stmt_output_section) {
    const auto *o = reinterpret_cast<const zelk_out_section *>(s);
    if (depth == 0) {
      __builtin_prefetch(reinterpret_cast<const char *>(o) + offsetof(zelk_out_section, constraint));
      __builtin_prefetch(o->children.head);
      return;
    }
    input = o->children.head;
    if (!input) return;
    --depth;
  }
  if (input->kind != stmt_input_section) return;
  const vexa_section *i = reinterpret_cast<const zelk_stmt_input_section *>(input)->section;
  if (depth == 0) {
    prefetch_section_fields(i);
  } else if (depth == 1 && i->out_section) {
    prefetch_section_fields(i->out_section);
  }
}

void build_orders(zelk_statement *first) {
  // Cursor d starts kOrderLookAhead >> d statements ahead (none past the list's end).
  zelk_statement *cursor[3] = {first, first, first};
  for (int i = 0; i < kOrderLookAhead && cursor[0]; ++i) {
    cursor[0] = cursor[0]->next;
    if (i < kOrderLookAhead / 2) cursor[1] = cursor[0];
    if (i < kOrderLookAhead / 4) cursor[2] = cursor[0];
  }
  for (zelk_statement *s = first; s; s = s->next) {
    for (int d = 0; d < 3; ++d) {
      if (!cursor[d]) continue;
      if (d == 0) __builtin_prefetch(cursor[0]->next);
      prefetch_for_order(cursor[d], d);
      cursor[d] = cursor[d]->next;
    }
    if (s->kind > stmt_object_symbols) internal_assert_fail("zelk/zelkwrite", __LINE__);
    build_link_order(s);
    switch (s->kind) {
      case stmt_group: build_orders(reinterpret_cast<zelk_stmt_group *>(s)->children.head); break;
      case stmt_output_section: {
        auto *os = reinterpret_cast<zelk_out_section *>(s);
        if (os->constraint != -1) build_orders(os->children.head);
        break;
      }
      case stmt_wild: build_orders(reinterpret_cast<zelk_wild *>(s)->children.head); break;
      case stmt_constructors: build_orders(zelk_constructor_list.head); break;
      default: break;
    }
  }
}

}  // namespace

void build_link_order(zelk_statement *s) {
  switch (s->kind) {
    case stmt_data: data_order(reinterpret_cast<zelk_stmt_data *>(s)); break;
    case stmt_input_section: input_order(reinterpret_cast<zelk_stmt_input_section *>(s)); break;
    case stmt_padding: padding_order(reinterpret_cast<zelk_stmt_padding *>(s)); break;
    case stmt_reloc: reloc_order(reinterpret_cast<zelk_stmt_reloc *>(s)); break;
    default: break;
  }
}

void zelk_write_output() {
  vexa_set_error(VEXA_E_NONE);
  // The final link reads every section's contents and relocations: heap grown
  // past the reserve since the last input was opened is backed like the rest.
  ostrum_host_heap_follow();
  zelk_clear_input_lists();
  build_orders(zelk_statement_list.head);
  if (zelk_conf.split_by_reloc != ~0u || zelk_conf.split_by_file != ~0ull) split_sections();
  // The link orders now say all the final link needs of the output-section statements. A
  // relocatable link makes one for each input section it places apart, a fifth of what it
  // holds, and has no segments to ask about their regions: they are let go before the
  // final link's own buffers are taken, unless a report after the link walks them.
  if (zelk_opts.relocatable && !zelk_map_file && !zelk_opts.cref && !zelk_nocrossref_list &&
      !zelk_opts.print_memory_usage)
    zelk_out_section_table_free();
  vexa *out = zelk_output_handle;
  // The final link writes each input's pieces of several output sections in
  // turn: their bytes gather in a run for each, and go to the file by the end
  // of the link, so that a failed write is the link's failure.
  _vexa_io_gather_apart(out, true);
  // (A failed link leaves them: its output is not kept.)
  bool written = out->target->write_link_output && out->target->write_link_output(out, &zelk_link_info) &&
                 _vexa_io_gather_apart(out, false);
  if (!written) {
    // An input that could not be read names itself in the error's text; any other error
    // is about the output being written.
    if (vexa_last_error() == VEXA_E_ON_INPUT) diag_print("%F%P: final link failed: %E\n");
    if (vexa_last_error() != VEXA_E_NONE) diag_print("%F%P: %s: final link failed: %E\n", zelk_output_filename);
    // The cause was reported already, as an error that failed the link; a final link that
    // failed without either still says so rather than ending in silence.
    if (zelk_conf.output_ok) diag_print("%F%P: final link failed\n");
    ostrum_exit(1);
  }
}

// ---------------------------------------------------------------------------------------
// Segment mapping and CTF hooks
// ---------------------------------------------------------------------------------------

void zelk_elf_map_segments(bool need_layout) {
  int turns = 10;
  vexa *out = zelk_output_handle;
  // Between two calls of the relaxation only the plan of segments runs, which changes
  // nothing the sizing reads but the size of the program headers: the next call may
  // step over the runs of settled sections the last walk recorded.
  struct forget {
    ~forget() { zelk_forget_settled_runs(); }
  } at_end;
  for (;;) {
    zelk_relax_sections(need_layout, true);
    if (!out->target || out->target->file_flavour != VEXA_FLAVOUR_ELF) return;
    if (zelk_opts.relocatable) break;
    elf_output_data *od = elf_tdata(out)->output;
    uint64_t before = od->program_header_size;
    if (!zelk_phdr_list) od->segment_map = nullptr;
    if (!vexa_elf_plan_segments(out, &zelk_link_info)) diag_print("%F%P: map sections to segments failed: %E\n");
    uint64_t after = od->program_header_size;
    if (after == before) break;
    if (after > before || turns > 6) {
      need_layout = true;
      if (--turns > 0) continue;
      diag_print("%F%P: looping in map_segments");
    }
    // Shrunk late: keep the larger size so the layout settles.
    od->program_header_size = before;
    break;
  }
  // The back ends here have no hook that strips zero-sized dynamic sections, so nothing
  // more happens without a PHDRS command either.
}

bool zelk_elf_ctf_before_layout() {
  vexa *out = zelk_output_handle;
  return !out || !out->target || out->target->file_flavour != VEXA_FLAVOUR_ELF;
}

namespace {

// Walks the laid-out string table from entry 1 for the CTF library, then starts over.
struct strtab_walk {
  elf_strtab *table;
  uint64_t next;
};

const char *next_strtab_string(uint32_t *offset, void *arg) {
  auto *walk = static_cast<strtab_walk *>(arg);
  if (walk->next == 0) walk->next = 1;
  if (walk->next < _vexa_elf_strtab_entry_count(walk->table)) {
    uint64_t where = 0;
    const char *text = _vexa_elf_strtab_text(walk->table, walk->next++, &where);
    // The CTF string table refers to external strings by 32-bit offsets.
    if (text && where <= UINT32_MAX) {
      *offset = static_cast<uint32_t>(where);
      return text;
    }
  }
  walk->next = 0;
  return nullptr;
}

}  // namespace

void zelk_elf_ctf_strtab_hook(ctf_file *dict, vexa_symbol **, size_t, elf_strtab *strtab) {
  if (!dict || !strtab || zelk_elf_ctf_before_layout() || zelk_opts.relocatable) return;
  strtab_walk walk{strtab, 1};
  if (ctf_link_share_string_table(dict, next_strtab_string, &walk) < 0)
    diag_print("%P: warning: CTF strtab association failed; strings will not be shared: %s\n",
               ctf_error_text(ctf_last_error(dict)));
}
