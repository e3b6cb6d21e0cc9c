// The link phases: from opening the output file through loading, garbage collection,
// placement, sizing and the final evaluation of the scripts to the checks of section
// addresses and the entry point. The order is fixed; emulations, plugins and scripts rely
// on the state each step leaves.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vexa/arch.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/io.h>
#include <vexa/link.h>
#include <vexa/link/generic-link.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/target.h>
#include <vexa/elf/elf-data.h>
#include <vexa/elf/elf-out.h>

#include "zelk/zelkctf.h"
#include "zelk/zelkdrv.h"
#include "zelk/zelkemul.h"
#include "zelk/zelkmap.h"
#include "zelk/zelkout.h"
#include "zelk/zelkphase.h"
#include "zelk/zelkplugin.h"
#include "zelk/zelkvers.h"


zelk_phdr *zelk_phdr_list;
int zelk_addr_shift;
const char *zelk_default_entry = "start";
const char *zelk_entry_section = ".text";
const char *zelk_version_exports_section;

namespace {

zelk_phdr **phdr_tail = &zelk_phdr_list;
bool phdr_mix_reported;

// ---------------------------------------------------------------------------------------
// Opening the output
// ---------------------------------------------------------------------------------------

const char *first_input_target() {
  for (zelk_statement *s = zelk_input_file_chain.head; s;
       s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(s)->next_real_file)) {
    auto *f = reinterpret_cast<zelk_input_file *>(s);
    if (!(f->flags & INPUT_REAL)) continue;
    open_input_file(f);
    if (f->handle && vexa_recognize_format(f->handle, VEXA_FORMAT_OBJECT) && f->handle->target &&
        f->handle->target->target_name)
      return f->handle->target->target_name;
  }
  return nullptr;
}

// Lower-cases a target name and drops the first "big" and then the first "little".
std::string name_for_comparison(const char *name) {
  std::string s(name);
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char *word : {"big", "little"}) {
    size_t at = s.find(word);
    if (at != std::string::npos) s.erase(at, std::strlen(word));
  }
  return s;
}

int name_score(const std::string &a, const std::string &b) {
  if (a == b) return static_cast<int>(a.size()) * 10;
  size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return static_cast<int>(n);
}

struct endian_search {
  const vexa_target *original;
  uint32_t wanted;
  std::string name;
  const vexa_target *best;
  int best_score;
};

int closest_target(const vexa_target *t, void *data) {
  auto *search = static_cast<endian_search *>(data);
  if (t->data_endian != search->wanted || t->file_flavour != search->original->file_flavour) return 0;
  for (const char *generic : {"elf32-big", "elf64-big", "elf32-little", "elf64-little"})
    if (std::strcmp(t->target_name, generic) == 0) return 0;
  int score = name_score(name_for_comparison(t->target_name), search->name);
  if (!search->best || score > search->best_score) {
    search->best = t;
    search->best_score = score;
  }
  return 0;
}

const char *honour_endianness(const char *name) {
  if (zelk_opts.endian == 0) return name;
  const vexa_target *t = vexa_find_target(name);
  if (!t) return name;
  uint32_t wanted = zelk_opts.endian == 1 ? VEXA_ENDIAN_BIG : VEXA_ENDIAN_LITTLE;
  if (t->data_endian == wanted) return name;
  if (t->opposite_endian_twin && t->opposite_endian_twin->data_endian == wanted)
    return t->opposite_endian_twin->target_name;
  endian_search search{t, wanted, name_for_comparison(t->target_name), nullptr, -1};
  vexa_for_each_target(closest_target, &search);
  if (search.best) return search.best->target_name;
  diag_print("%P: warning: could not find any targets that match endianness requirement\n");
  return name;
}

void open_output(zelk_stmt_output_file *) {
  if (zelk_output_handle) internal_abort("zelk/zelkphase", __LINE__, "open_output");
  const char *target = honour_endianness(zelk_pick_output_target());
  vexa_set_error(VEXA_E_NONE);
  vexa *out = zelk_open_output_file(target);
  if (!out) {
    if (vexa_last_error() == VEXA_E_BAD_TARGET) diag_print("%F%P: target %s not found\n", target);
    diag_print("%F%P: cannot open output file %s: %E\n", zelk_output_filename);
  }
  zelk_output_handle = out;
  zelk_link_info.output_handle = out;
  if (!vexa_assign_format(out, VEXA_FORMAT_OBJECT)) diag_print("%F%P: %s: can not make object file: %E\n",
                                                               zelk_output_filename);
  if (!out->target->set_machine ||
      !out->target->set_machine(out, static_cast<uint32_t>(zelk_output_arch), static_cast<uint32_t>(zelk_output_machine)))
    diag_print("%F%P: %s: can not set architecture: %E\n", zelk_output_filename);
  vexa_link_hash_table *table = out->target->new_link_table ? out->target->new_link_table(out) : nullptr;
  if (!table) diag_print("%F%P: can not create hash table: %E\n");
  zelk_link_info.link_table = table;
  vexa_assign_gp_size(out, static_cast<uint32_t>(zelk_conf.small_data_size));
  emul_choose_output_arch();
  if (zelk_conf.demand_paged && !zelk_opts.relocatable)
    out->file_flags |= D_PAGED;
  else
    out->file_flags &= ~D_PAGED;
  if (zelk_conf.text_read_only)
    out->file_flags |= WP_TEXT;
  else
    out->file_flags &= ~WP_TEXT;
  if (zelk_link_info.traditional_format)
    out->file_flags |= FILE_TRADITIONAL_FORMAT;
  else
    out->file_flags &= ~FILE_TRADITIONAL_FORMAT;
}

void output_opener(zelk_statement *s) {
  switch (s->kind) {
    case stmt_output_file: open_output(reinterpret_cast<zelk_stmt_output_file *>(s)); break;
    case stmt_target: zelk_current_target = reinterpret_cast<zelk_stmt_target *>(s)->target; break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------------------

void push_root(const char *name) {
  auto *n = static_cast<vexa_name_list *>(zelk_stmt_alloc(sizeof(vexa_name_list)));
  n->name = name;
  n->next = zelk_link_info.gc_roots;
  zelk_link_info.gc_roots = n;
}

// The roots of garbage collection: the entry, then the undefined names (-u, EXTERN).
void set_gc_roots() {
  if (zelk_link_info.gc_roots) internal_abort("zelk/zelkphase", __LINE__, "set_gc_roots");
  vexa_name_list *head = nullptr, **tail = &head;
  for (zelk_undef_name *u = zelk_undefined_list; u; u = u->next) {
    auto *n = static_cast<vexa_name_list *>(zelk_stmt_alloc(sizeof(vexa_name_list)));
    n->name = u->name;
    n->next = nullptr;
    *tail = n;
    tail = &n->next;
  }
  zelk_link_info.gc_roots = head;
  push_root(zelk_entry_symbol ? zelk_entry_symbol : zelk_default_entry);
  if (zelk_link_info.init_function) push_root(zelk_link_info.init_function);
  if (zelk_link_info.fini_function) push_root(zelk_link_info.fini_function);
}

// Collection keeps what the entry symbol reaches. When the entry names no defined symbol
// (a script without ENTRY falls back to the default name) a program keeps only what other
// roots reach, and the user is told which name was missing.
void warn_gc_without_entry() {
  if (zelk_opts.relocatable || !zelk_link_info.link_table) return;
  const char *name = zelk_entry_symbol ? zelk_entry_symbol : zelk_default_entry;
  const char *end = nullptr;
  vexa_parse_address(name, &end, 0);
  if (end && end != name && *end == 0) return;
  vexa_link_hash_entry *h = vexa_link_find_symbol(zelk_link_info.link_table, name, false, false, true);
  if (h && (h->state == LINK_DEFINED || h->state == LINK_DEFINED_WEAK)) return;
  diag_print("%P: warning: --gc-sections: entry symbol %s not defined; every section nothing else keeps is removed\n",
             name);
}

void garbage_collect() {
  ++zelk_statement_iteration;
  zelk_mark_keep(zelk_statement_list.head);
  if (zelk_opts.relocatable) {
    for (vexa *h = zelk_link_info.first_input; h; h = h->link_slot.next_input) {
      if (h->plugin_state == 1) continue;
      for (vexa_section *s = h->first_section; s; s = s->next_section)
        if (!(s->flags & DEBUGGING)) s->flags &= ~EXCLUDE;
    }
  }
  vexa *out = zelk_output_handle;
  if (zelk_link_info.gc_sections && out->target->drop_unused_sections) {
    warn_gc_without_entry();
    out->target->drop_unused_sections(out, &zelk_link_info);
  }
}

void check_relocs_early() {
  if (!zelk_link_info.check_relocs_after_open) return;
  // The map lists every input section, the empty ones too, and an orphan report names
  // each unplaced one: for them the scan makes every dynamic relocation section it used
  // to, also those that will get no record. Otherwise those are not made, and the output
  // is the same.
  zelk_link_info.keep_unused_dynamic_reloc_sections =
      zelk_map_file != nullptr || zelk_conf.orphan_handling == 2 || zelk_conf.orphan_handling == 3;
  // A failed scan has printed why; the loop goes on so that every input's faults are
  // reported, but the link must end in failure with no output left.
  for (vexa *h = zelk_link_info.first_input; h; h = h->link_slot.next_input)
    if (!vexa_check_relocs_for_link(h, &zelk_link_info)) zelk_conf.output_ok = 0;
}

void merge_and_mark_text() {
  if (zelk_opts.relocatable) return;
  vexa *out = zelk_output_handle;
  // A merge that stops part way leaves sections whose offsets map through tables that were
  // never finished: every reference into them would come out wrong, so the link ends here.
  if (out->target->merge_duplicates && !out->target->merge_duplicates(out, &zelk_link_info))
    diag_print("%F%P: cannot merge sections: %E\n");
  if (vexa_section *text = vexa_find_section_named(out, ".text")) {
    if (zelk_conf.text_read_only)
      text->flags |= READONLY;
    else
      text->flags &= ~READONLY;
  }
}

void check_required_symbols() {
  for (zelk_undef_name *r = zelk_required_list; r; r = r->next) {
    vexa_link_hash_entry *h =
        zelk_link_info.link_table ? vexa_link_find_symbol(zelk_link_info.link_table, r->name, false, false, true)
                                  : nullptr;
    if (!h || (h->state != LINK_DEFINED && h->state != LINK_DEFINED_WEAK))
      diag_print("%X%P: required symbol `%s' not defined\n", r->name);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------------------

const char *zelk_pick_output_target() {
  if (zelk_output_target) return zelk_output_target;
  const char *def = zelk_state.default_target;
  if (zelk_current_target && (!def || std::strcmp(zelk_current_target, def) != 0)) return zelk_current_target;
  if (const char *first = first_input_target()) return first;
  return def;
}

bool zelk_check_sections_in_force() {
  return zelk_opts.check_section_addresses > 0 || (zelk_opts.check_section_addresses < 0 && !zelk_opts.relocatable);
}

void zelk_new_phdr(const char *name, zelk_expr_node *type, int filehdr, int phdrs, zelk_expr_node *at,
                   zelk_expr_node *flags) {
  auto *n = static_cast<zelk_phdr *>(zelk_stmt_alloc(sizeof(zelk_phdr)));
  std::memset(n, 0, sizeof *n);
  n->name = name;
  n->type = static_cast<uint32_t>(zelk_expr_get_value(type, 0, "program header type"));
  n->filehdr = static_cast<uint32_t>(filehdr);
  n->phdrs = static_cast<uint32_t>(phdrs);
  n->at = at;
  n->flags = flags;
  if (n->type == 1 /* PT_LOAD */ && (filehdr || phdrs) && !phdr_mix_reported) {
    for (zelk_phdr *p = zelk_phdr_list; p; p = p->next) {
      if (p->type == 1 && !p->filehdr && !p->phdrs) {
        diag_print("%X%P:%pS: PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack them\n",
                   static_cast<void *>(nullptr));
        phdr_mix_reported = true;
        break;
      }
    }
  }
  *phdr_tail = n;
  phdr_tail = &n->next;
}

void zelk_record_phdrs() {
  std::vector<vexa_section *> secs;
  secs.reserve(10);
  for (zelk_phdr *pl = zelk_phdr_list; pl; pl = pl->next) {
    secs.clear();
    zelk_phdr_ref *last = nullptr;
    for (zelk_statement *st = zelk_os_list.head; st;
         st = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_out_section *>(st)->next)) {
      auto *os = reinterpret_cast<zelk_out_section *>(st);
      if (os->constraint < 0) continue;
      zelk_phdr_ref *list = os->phdrs;
      if (list) {
        last = list;
      } else {
        vexa_section *sec = os->made_section;
        if (os->sectype == sectype_noload || !sec || !(sec->flags & ALLOC) || pl->type == 3 /* PT_INTERP */)
          continue;
        list = last;
        if (!list) {
          // Nothing seen yet: the first later statement with a list decides.
          for (auto *t = os->next; t; t = t->next)
            if (t->phdrs) {
              last = t->phdrs;
              break;
            }
          if (!last) diag_print("%F%P: no sections assigned to phdrs\n");
          list = last;
        }
      }
      if (!os->made_section) continue;
      for (; list; list = list->next) {
        if (std::strcmp(list->name, pl->name) != 0) continue;
        secs.push_back(os->made_section);
        list->used = 1;
      }
    }
    uint32_t flags = pl->flags ? static_cast<uint32_t>(zelk_expr_get_value(pl->flags, 0, "phdr flags")) : 0;
    uint64_t at = pl->at ? zelk_expr_get_value(pl->at, 0, "phdr load address") : 0;
    if (!vexa_record_phdr(zelk_output_handle, pl->type, pl->flags != nullptr, flags, pl->at != nullptr, at,
                          pl->filehdr != 0, pl->phdrs != 0, static_cast<uint32_t>(secs.size()),
                          secs.empty() ? nullptr : secs.data()))
      diag_print("%F%P: vexa_record_phdr failed: %E\n");
  }
  for (zelk_statement *st = zelk_os_list.head; st;
       st = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_out_section *>(st)->next)) {
    auto *os = reinterpret_cast<zelk_out_section *>(st);
    if (os->constraint < 0 || !os->made_section) continue;
    for (zelk_phdr_ref *r = os->phdrs; r; r = r->next)
      if (!r->used && std::strcmp(r->name, "NONE") != 0)
        diag_print("%X%P: section `%s' assigned to non-existent phdr `%s'\n", os->name, r->name);
  }
}

namespace {
// The largest input-section alignment a link honours: 1 GiB, the largest page size of the
// hosts this suite targets. Larger ones come from damaged files, and padding to them would
// write gigabytes of zeros.
constexpr uint64_t kLargestAlignment = uint64_t{1} << 30;

// Refuses an input section whose alignment the output cannot honour: more than the largest
// above, or (an ELF header's field) not a power of two.
void check_alignment(vexa *in, vexa_section *s, bool elf) {
  uint64_t align = s->align_log2 < 64 ? uint64_t{1} << s->align_log2 : ~uint64_t{0};
  if (elf)
    if (const elf_section_data *d = elf_section_data_of(s)) align = d->this_hdr.sh_addralign;
  const bool not_power = (align & (align - 1)) != 0;
  if (!not_power && align <= kLargestAlignment) return;
  char text[24];
  std::snprintf(text, sizeof text, "%#" PRIx64, align);
  if (not_power)
    diag_print("%F%P: %pB: section `%pA' has an alignment of %s, which is not a power of two\n", in, s, text);
  if (align > kLargestAlignment)
    diag_print("%F%P: %pB: section `%pA' has an alignment of %s, more than the largest, 0x40000000\n", in, s, text);
}

// Refuses an allocated section that claims to be compressed: ELF allows SHF_COMPRESSED only
// on sections that are not loaded, and the link would otherwise lay out the compressed bytes
// as the section's memory image (or, with -r, pass them on without the flag as raw data).
bool allocated_and_compressed(vexa_section *s) {
  const elf_section_data *d = elf_section_data_of(s);
  return d && (d->this_hdr.sh_flags & SHF_ALLOC) && (d->this_hdr.sh_flags & SHF_COMPRESSED);
}

// Both refusals in one pass over the input's sections: every alignment first, then every
// compressed section, as two passes would report them.
void check_input_sections(vexa *in) {
  const bool elf = vexa_is_elf(in);
  // An ELF section is judged by its header alone, and the reader summed up every header it
  // made a section from: a file with none to refuse is not walked again. (Sections the link
  // makes in an input start with no alignment and no flags from a file.)
  if (elf)
    if (const elf_file_data *fd = elf_tdata(in))
      if (!fd->odd_alignment_seen && !fd->alloc_compressed_seen && fd->largest_alignment <= kLargestAlignment) return;
  std::vector<vexa_section *> compressed;
  for (vexa_section *s = in->first_section; s; s = s->next_section) {
    vexa_prefetch_section_walk(s);
    check_alignment(in, s, elf);
    if (elf && allocated_and_compressed(s)) compressed.push_back(s);
  }
  for (vexa_section *s : compressed)
    diag_print("%F%P: %pB: section `%pA' is allocated and compressed (SHF_COMPRESSED), which ELF does not allow\n",
               in, s);
}
}  // namespace

bool zelk_of_other_elf_class(const vexa *in, const vexa *out) {
  return vexa_is_elf(in) && vexa_is_elf(out) &&
         elf_backend_of(in)->s->ident_class != elf_backend_of(out)->s->ident_class;
}

void zelk_check_input_archs() {
  vexa *out = zelk_output_handle;
  bool relocs_out = zelk_opts.relocatable || zelk_link_info.emit_relocs;
  bool other_class_refused = false;
  for (zelk_statement *s = zelk_file_chain.head; s;
       s = reinterpret_cast<zelk_statement *>(reinterpret_cast<zelk_input_file *>(s)->next_loaded)) {
    auto *f = reinterpret_cast<zelk_input_file *>(s);
    vexa *in = f->handle;
    if (!in || (f->flags & INPUT_CLAIMED) || in->plugin_state == 1) continue;
    check_input_sections(in);
    const vexa_arch_info *compat = vexa_files_arch_compatible(in, out, zelk_opts.accept_unknown_arch != 0);
    if (relocs_out && (in->file_flags & HAS_RELOC) &&
        (!compat || !in->target || in->target->file_flavour != out->target->file_flavour)) {
      diag_print("%F%P: relocatable linking with relocations from format %s (%pB) to format %s (%pB) is not "
                 "supported\n",
                 in->target ? in->target->target_name : "", in, out->target->target_name, out);
    }
    if (!compat) {
      if (zelk_opts.warn_mismatch)
        diag_print("%X%P: %s architecture of input file `%pB' is incompatible with %s output\n",
                   vexa_arch_display_name(in), in, vexa_arch_display_name(out));
      continue;
    }
    if (!((in->file_flags & DYNAMIC) || in->first_section)) continue;
    if (!in->target || !in->target->merge_file_private) continue;
    if (!zelk_opts.warn_mismatch) {
      vexa_error_handler_fn saved = vexa_install_error_handler([](const char *, va_list) {});
      in->target->merge_file_private(in, &zelk_link_info);
      vexa_install_error_handler(saved);
    } else if (!in->target->merge_file_private(in, &zelk_link_info)) {
      diag_print("%X%P: failed to merge target specific data of file %pB\n", in);
      if (zelk_of_other_elf_class(in, out)) other_class_refused = true;
    }
  }
  // Every input of the other class has been named with its reason; going on would only read
  // their relocations and symbols with the wrong shapes and report what that misreads.
  if (other_class_refused) diag_print("%F");
}

namespace {

bool wraps(uint64_t start, uint64_t size, uint64_t mask) {
  uint64_t end = (start + size) & mask;
  return end != 0 && end < (start & mask);
}

struct placed {
  vexa_section *sec;
  uint64_t key;
};

}  // namespace

void zelk_check_section_addresses() {
  vexa *out = zelk_output_handle;
  // The architecture record of a RISC-V output counts 64 address bits whatever its class;
  // an ELF32 file holds 32-bit addresses, and those are the ones that wrap.
  int bits = vexa_address_bits_of(out);
  int word = vexa_word_size_of(out);
  if (word > 0 && (bits <= 0 || word < bits)) bits = word;
  uint64_t mask = bits >= 64 || bits <= 0 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
  uint32_t count = 0;
  for (vexa_section *s = out->first_section; s; s = s->next_section) {
    ++count;
    if (!(s->flags & ALLOC)) continue;
    uint64_t size = s->size >> zelk_addr_shift;
    if (wraps(s->address, size, mask))
      diag_print("%X%P: section %s VMA wraps around address space\n", s->name);
    else if (wraps(s->load_address, size, mask))
      diag_print("%X%P: section %s LMA wraps around address space\n", s->name);
  }
  if (count <= 1) return;
  std::vector<vexa_section *> secs;
  for (vexa_section *s = out->first_section; s; s = s->next_section) {
    if (!(s->flags & ALLOC)) continue;
    if ((s->flags & THREAD_LOCAL) && !(s->flags & LOAD)) continue;
    if (s->size == 0) continue;
    secs.push_back(s);
  }
  if (secs.size() < 2) return;
  std::vector<bool> warned(secs.size(), false);
  std::vector<size_t> order(secs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (secs[a]->load_address != secs[b]->load_address) return secs[a]->load_address < secs[b]->load_address;
    return secs[a]->seq_id < secs[b]->seq_id;
  });
  vexa_section *prev = nullptr;
  uint64_t p_start = 0, p_end = 0;
  for (size_t k : order) {
    vexa_section *s = secs[k];
    if (!(s->flags & LOAD)) continue;
    uint64_t start = s->load_address;
    uint64_t end = start + (s->size >> zelk_addr_shift) - 1;
    if (prev && (start <= p_end || p_end < p_start)) {
      diag_print("%X%P: section %s LMA [%V,%V] overlaps section %s LMA [%V,%V]\n", s->name, start, end, prev->name,
                 p_start, p_end);
      warned[k] = true;
    }
    prev = s;
    p_start = start;
    p_end = end;
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (secs[a]->address != secs[b]->address) return secs[a]->address < secs[b]->address;
    return secs[a]->seq_id < secs[b]->seq_id;
  });
  bool overlays = false;
  for (size_t i = 1; i < order.size(); ++i)
    if (secs[order[i]]->address == secs[order[i - 1]]->address) {
      overlays = true;
      break;
    }
  if (!overlays) {
    prev = nullptr;
    for (size_t k : order) {
      vexa_section *s = secs[k];
      uint64_t start = s->address;
      uint64_t end = start + (s->size >> zelk_addr_shift) - 1;
      if (prev && !warned[k] && (start <= p_end || p_end < p_start))
        diag_print("%X%P: section %s VMA [%V,%V] overlaps section %s VMA [%V,%V]\n", s->name, start, end,
                   prev->name, p_start, p_end);
      prev = s;
      p_start = start;
      p_end = end;
    }
  }
  for (zelk_memory_region *r = zelk_region_list(); r; r = r->next) {
    if (!r->had_full_message || r->current - r->origin <= r->length) continue;
    uint64_t over = r->current - (r->origin + r->length);
    if (over == 1)
      diag_print("%X%P: region `%s' overflowed by %lu byte\n", r->name_list.name, static_cast<unsigned long>(over));
    else
      diag_print("%X%P: region `%s' overflowed by %lu bytes\n", r->name_list.name, static_cast<unsigned long>(over));
  }
}

void zelk_set_entry_point() {
  vexa *out = zelk_output_handle;
  bool cmdline = zelk_entry_from_cmdline();
  bool relocatable_nogc = zelk_opts.relocatable && !zelk_link_info.gc_sections;
  bool warn = cmdline || (!relocatable_nogc && zelk_link_info.output_kind != LINK_OUTPUT_SHARED);
  if (zelk_opts.relocatable && zelk_link_info.gc_sections && !zelk_link_info.gc_keep_exported) {
    bool undef_cmdline = false;
    for (zelk_undef_name *u = zelk_undefined_list; u; u = u->next)
      if (u->cmdline) undef_cmdline = true;
    if (!(zelk_entry_symbol && cmdline) && !undef_cmdline)
      diag_print("%F%P: gc-sections requires either an entry or an undefined symbol\n");
  }
  const char *name = zelk_entry_symbol;
  if (!name) {
    name = zelk_default_entry;
    warn = false;
  }
  vexa_link_hash_entry *h =
      zelk_link_info.link_table ? vexa_link_find_symbol(zelk_link_info.link_table, name, false, false, true) : nullptr;
  if (h && (h->state == LINK_DEFINED || h->state == LINK_DEFINED_WEAK) && h->u.def.section &&
      h->u.def.section->out_section) {
    vexa_section *s = h->u.def.section;
    uint64_t value = h->u.def.value + s->offset_in_output + s->out_section->address;
    if (!vexa_assign_start_address(out, value)) diag_print("%F%P: %s: can't set start address\n", name);
    return;
  }
  const char *end = nullptr;
  uint64_t value = vexa_parse_address(name, &end, 0);
  if (end && end != name && *end == 0) {
    if (!vexa_assign_start_address(out, value)) diag_print("%F%P: can't set start address\n");
    return;
  }
  vexa_section *text = vexa_find_section_named(out, zelk_entry_section);
  if (text) {
    if (warn) diag_print("%P: warning: cannot find entry symbol %s; defaulting to %V\n", name, text->address);
    if (!vexa_assign_start_address(out, text->address)) diag_print("%F%P: can't set start address\n");
  } else if (warn) {
    diag_print("%P: warning: cannot find entry symbol %s; not setting start address\n", name);
  }
}

void run_link_phases() {
  // 1. The dynamic list's pattern head.
  if (zelk_link_info.dynamic_list) zelk_finalize_dynamic_list(zelk_link_info.dynamic_list);
  // 2. Open the output at its statement.
  zelk_current_target = zelk_state.default_target;
  zelk_walk_all(output_opener);
  if (!zelk_output_handle) internal_abort("zelk/zelkphase", __LINE__, "run_link_phases");
  // 3. Address shift.
  {
    uint32_t opb = vexa_octets_per_byte_of_arch(static_cast<uint32_t>(vexa_arch_of(zelk_output_handle)),
                                                vexa_mach_of(zelk_output_handle));
    if (opb == 0 || (opb & (opb - 1)) != 0) internal_abort("zelk/zelkphase", __LINE__, "run_link_phases");
    zelk_addr_shift = 0;
    while ((1u << zelk_addr_shift) < opb) ++zelk_addr_shift;
  }
  // 4, 5.
  emul_add_output_statements();
  zelk_enter_undefined_list();
  // 6, 7.
  if (!_vexa_already_linked_table_setup()) diag_print("%F%P: can not create hash table: %E\n");
  zelk_current_target = zelk_state.default_target;
  ++zelk_statement_iteration;
  zelk_open_inputs(zelk_statement_list.head, 0);
  // 8.
  zelk_eval_regions();
  // 9. Plugins.
  if (zelk_link_info.plugin_active && zelk_plugins_loaded()) {
    zelk_open_plugin_inputs();
  }
  // 10-14.
  set_gc_roots();
  emul_inputs_opened();
  if (zelk_map_file) zelk_print_as_needed();
  zelk_open_ctf();
  _vexa_already_linked_table_release();
  // 15-18.
  zelk_check_input_archs();
  if (zelk_version_exports_section) zelk_exports_version(zelk_version_exports_section);
  zelk_build_ctor_sets();
  if (zelk_conf.build_ctor_tables) zelk_start_stop_init();
  // 19, 20.
  zelk_do_assignments(phase_mark);
  expld.phase = phase_first;
  if (!zelk_link_info.inhibit_common_definition && !(zelk_opts.relocatable && !zelk_opts.force_common))
    zelk_allocate_commons();
  // 21-23.
  garbage_collect();
  check_relocs_early();
  emul_relocs_checked();
  // The scan was the last walk over every input's headers, tables and relocations: each
  // file keeps the three windows it used last (what the later phases and the final link
  // read of it again, its contents' pieces), and the oldest gives its memory back before
  // the layout is built.
  _vexa_io_trim_read_windows(3);
  // 24-28.
  zelk_apply_sort_section(zelk_statement_list.head);
  ++zelk_statement_iteration;
  zelk_attach_inputs(zelk_statement_list.head, nullptr);
  zelk_do_inserts();
  emul_orphans_pending();
  zelk_place_orphans();
  // 29-34.
  merge_and_mark_text();
  zelk_merge_ctf();
  zelk_propagate_load_regions();
  if (zelk_conf.build_ctor_tables) zelk_start_stop_undo();
  if (!zelk_opts.relocatable) zelk_startof_sizeof_init();
  emul_allocation_pending();
  // 35, 36.
  if (zelk_phdr_list) zelk_record_phdrs();
  if (zelk_link_info.relro && !zelk_opts.relocatable) zelk_find_relro_sections();
  // 37, 38.
  zelk_size_sections(nullptr, zelk_link_info.relax_state >= 2);
  emul_allocation_done();
  // 39-42.
  zelk_start_stop_finish();
  zelk_do_assignments(phase_final);
  emul_link_finished();
  zelk_definedness_finalize();
  // 43-45.
  if (zelk_check_sections_in_force()) zelk_check_section_addresses();
  check_required_symbols();
  zelk_set_entry_point();
}

void zelk_phase_reset() {
  zelk_phdr_list = nullptr;
  phdr_tail = &zelk_phdr_list;
  phdr_mix_reported = false;
  zelk_addr_shift = 0;
  zelk_version_exports_section = nullptr;
}
