// The statement model: the tree every script and option is turned into, the stack of
// current lists the grammar appends to, the output-section table, and the input-file
// statement constructors.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <ostrum/alloc.h>
#include <ostrum/objstack.h>
#include <ostrum/text.h>
#include <vexa/elf/elf-data.h>
#include <vexa/error.h>
#include <vexa/handle.h>
#include <vexa/hash.h>
#include <vexa/link.h>
#include <vexa/section.h>
#include <vexa/services.h>
#include <vexa/target.h>

#include "zelk/zelklang.h"
#include "zelk/zelkout.h"

zelk_stmt_list zelk_statement_list;
zelk_stmt_list *zelk_stat_ptr = &zelk_statement_list;
zelk_stmt_list zelk_os_list;
zelk_stmt_list zelk_input_file_chain;
zelk_stmt_list zelk_file_chain;
zelk_stmt_list zelk_constructor_list;
zelk_out_section *zelk_abs_output_section;
zelk_input_file *zelk_first_file;
zelk_out_section *zelk_current_out_section;
const char *zelk_output_filename = "a.out";
int zelk_user_script_given;
int zelk_script_file_read;
zelk_nocrossref *zelk_nocrossref_list;
zelk_input_flags zelk_current_input_flags;
const char *zelk_current_script_name;
const char *zelk_entry_symbol;
zelk_undef_name *zelk_undefined_list;

namespace {

ostrum_object_stack stmt_pool;
bool pool_ready;
vexa_hash_table os_table;
bool os_table_ready;
bool output_name_from_cmdline;
bool output_name_set;
zelk_stmt_list *stat_stack[10];
int stat_depth;
bool startup_seen;
bool entry_from_cmdline;

struct os_entry {
  vexa_hash_entry head;
  zelk_out_section os;
};

void init_os(zelk_out_section *os) {
  std::memset(os, 0, sizeof *os);
  os->header.kind = stmt_output_section;
  os->block_value = 1;
  zelk_list_init(&os->children);
  // Append where the script named the section and at the end of the output-section list.
  *zelk_stat_ptr->tail = &os->header;
  zelk_stat_ptr->tail = &os->header.next;
  // The list's tail is the last statement's next field; orphan placement and INSERT move
  // statements within the list and keep the tail right.
  zelk_out_section *last = nullptr;
  if (zelk_os_list.head && zelk_os_list.tail != &zelk_os_list.head)
    last = reinterpret_cast<zelk_out_section *>(reinterpret_cast<char *>(zelk_os_list.tail) -
                                                offsetof(zelk_out_section, next));
  os->prev = last;
  if (last)
    last->next = os;
  else
    zelk_os_list.head = &os->header;
  zelk_os_list.tail = reinterpret_cast<zelk_statement **>(&os->next);
}

vexa_hash_entry *os_entry_new(vexa_hash_entry *block, vexa_hash_table *table, const char *) {
  if (!block) block = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(os_entry)));
  if (!block) return nullptr;
  init_os(&reinterpret_cast<os_entry *>(block)->os);
  return block;
}

// A statement after the first of its name is reached only through the first one's chain and
// never stands in the table, so it is made without a table entry's head: a relocatable link
// makes one for each input section whose name an earlier one had.
zelk_out_section *new_same_name(const char *name, int constraint) {
  auto *os = static_cast<zelk_out_section *>(vexa_hash_allocate(&os_table, sizeof(zelk_out_section)));
  if (!os) diag_print("%F%P: failed creating section `%s': %E\n", name);
  init_os(os);
  os->name = name;
  os->constraint = constraint;
  return os;
}

bool constraint_matches(int have, int want) { return want == 0 ? have >= 0 : have == want; }

}  // namespace

char *zelk_pool_strdup(const char *text) {
  size_t n = std::strlen(text);
  char *copy = static_cast<char *>(zelk_stmt_alloc(n + 1));
  std::memcpy(copy, text, n + 1);
  return copy;
}

void zelk_list_init(zelk_stmt_list *list) {
  list->head = nullptr;
  list->tail = &list->head;
}

void zelk_list_append(zelk_stmt_list *list, zelk_statement *s, zelk_statement **field) {
  *list->tail = s;
  list->tail = field;
}

void *zelk_stmt_alloc(size_t size) {
  if (!pool_ready) {
    ostrum_object_stack_begin(&stmt_pool, 1000, 0, ostrum_alloc, std::free);
    pool_ready = true;
  }
  return ostrum_object_stack_alloc(&stmt_pool, size);
}

zelk_statement *zelk_stmt_new(uint32_t kind, size_t size) {
  auto *s = static_cast<zelk_statement *>(zelk_stmt_alloc(size));
  std::memset(s, 0, size);
  s->kind = kind;
  zelk_list_append(zelk_stat_ptr, s, &s->next);
  return s;
}

// A new link model starts with no regions, patterns, search directories or scripts.
void zelk_lang_init() {
  zelk_stmt_alloc(1);
  zelk_stat_ptr = &zelk_statement_list;
  stat_depth = 0;
  zelk_expression_statements = 0;
  zelk_os_sections_made = 0;
  if (os_table_ready) vexa_hash_table_release(&os_table);
  if (!vexa_hash_table_init_with_size(&os_table, os_entry_new, sizeof(os_entry), 61))
    diag_print("%F%P: can not create hash table: %E\n");
  // Output-section statements are found by name and listed in script order, never by
  // bucket: their names (one per input section in a relocatable link) are hashed eight
  // bytes a step.
  os_table.word_hash = 1;
  os_table_ready = true;
  zelk_list_init(&zelk_statement_list);
  zelk_list_init(&zelk_input_file_chain);
  zelk_list_init(&zelk_os_list);
  zelk_list_init(&zelk_file_chain);
  zelk_list_init(&zelk_constructor_list);
  zelk_nocrossref_list = nullptr;
  zelk_current_out_section = nullptr;
  startup_seen = false;
  zelk_first_file = zelk_new_input_file(nullptr, input_marker, nullptr, nullptr);
  zelk_abs_output_section = zelk_out_section_lookup("*ABS*", 0, true);
  zelk_abs_output_section->made_section = vexa_abs_section;
  zelk_as_needed_queue = nullptr;
  zelk_undefined_list = nullptr;
  zelk_regions_reset();
  zelk_wild_reset();
  zelk_file_reset();
  zelk_load_reset();
  zelk_current_target = nullptr;
}

void push_stat_ptr(zelk_stmt_list *list) {
  if (stat_depth >= 10) internal_abort("zelk/zelklang", __LINE__, "push_stat_ptr");
  stat_stack[stat_depth++] = zelk_stat_ptr;
  zelk_stat_ptr = list;
}

void pop_stat_ptr() {
  if (stat_depth <= 0) internal_abort("zelk/zelklang", __LINE__, "pop_stat_ptr");
  zelk_stat_ptr = stat_stack[--stat_depth];
}

void zelk_walk_statements(void (*visit)(zelk_statement *), zelk_statement *first) {
  for (zelk_statement *s = first; s; s = s->next) {
    if (s->kind > stmt_object_symbols) internal_assert_fail("zelk/zelklang", __LINE__);
    visit(s);
    switch (s->kind) {
      case stmt_group: zelk_walk_statements(visit, reinterpret_cast<zelk_stmt_group *>(s)->children.head); break;
      case stmt_output_section: {
        auto *os = reinterpret_cast<zelk_out_section *>(s);
        if (os->constraint != -1) zelk_walk_statements(visit, os->children.head);
        break;
      }
      case stmt_wild: zelk_walk_statements(visit, reinterpret_cast<zelk_wild *>(s)->children.head); break;
      case stmt_constructors: zelk_walk_statements(visit, zelk_constructor_list.head); break;
      default: break;
    }
  }
}

void zelk_walk_all(void (*visit)(zelk_statement *)) { zelk_walk_statements(visit, zelk_statement_list.head); }

uint32_t zelk_expression_statements;
uint32_t zelk_os_sections_made;

void zelk_add_assignment(zelk_expr_node *exp) {
  ++zelk_expression_statements;
  auto *s = reinterpret_cast<zelk_stmt_assignment *>(zelk_stmt_new(stmt_assignment, sizeof(zelk_stmt_assignment)));
  s->exp = exp;
}

void zelk_add_data(int type, zelk_expr_node *exp) {
  ++zelk_expression_statements;
  auto *s = reinterpret_cast<zelk_stmt_data *>(zelk_stmt_new(stmt_data, sizeof(zelk_stmt_data)));
  s->type = type;
  s->exp = exp;
}

void zelk_add_fill(zelk_fill_pattern *fill) {
  auto *s = reinterpret_cast<zelk_stmt_fill *>(zelk_stmt_new(stmt_fill, sizeof(zelk_stmt_fill)));
  s->fill = fill;
}

void zelk_add_reloc(uint32_t reloc, const reloc_howto *howto, vexa_section *section, const char *name,
                    zelk_expr_node *addend) {
  ++zelk_expression_statements;
  auto *s = reinterpret_cast<zelk_stmt_reloc *>(zelk_stmt_new(stmt_reloc, sizeof(zelk_stmt_reloc)));
  s->reloc = reloc;
  s->howto = howto;
  s->section = section;
  s->name = name;
  s->addend_exp = addend;
}

void zelk_add_target(const char *target) {
  auto *s = reinterpret_cast<zelk_stmt_target *>(zelk_stmt_new(stmt_target, sizeof(zelk_stmt_target)));
  s->target = target;
}

void zelk_add_insert(const char *where, int is_before) {
  auto *s = reinterpret_cast<zelk_stmt_insert *>(zelk_stmt_new(stmt_insert, sizeof(zelk_stmt_insert)));
  s->where = where;
  s->is_before = is_before;
  // A script that only inserts leaves the built-in script to be read after it.
  zelk_user_script_given = 0;
}

void zelk_add_marker(uint32_t kind) { zelk_stmt_new(kind, sizeof(zelk_statement)); }

void zelk_section_start(const char *name, zelk_expr_node *address, zelk_segment *segment) {
  auto *s = reinterpret_cast<zelk_stmt_address *>(zelk_stmt_new(stmt_address, sizeof(zelk_stmt_address)));
  s->section_name = name;
  s->address = address;
  s->segment = segment;
}

void zelk_set_output_name(const char *name, bool from_script) {
  if (from_script && output_name_set) return;
  zelk_output_filename = name;
  output_name_set = true;
  output_name_from_cmdline = !from_script;
}

void zelk_add_output_statement() {
  auto *s = reinterpret_cast<zelk_stmt_output_file *>(zelk_stmt_new(stmt_output_file, sizeof(zelk_stmt_output_file)));
  s->name = zelk_output_filename;
}

void zelk_begin_group() {
  auto *g = reinterpret_cast<zelk_stmt_group *>(zelk_stmt_new(stmt_group, sizeof(zelk_stmt_group)));
  zelk_list_init(&g->children);
  push_stat_ptr(&g->children);
}

void zelk_end_group() { pop_stat_ptr(); }

namespace {
void add_nocrossrefs(zelk_name_list *names, int onlyfirst) {
  auto *n = static_cast<zelk_nocrossref *>(zelk_stmt_alloc(sizeof(zelk_nocrossref)));
  n->list = names;
  n->onlyfirst = onlyfirst;
  n->next = zelk_nocrossref_list;
  zelk_nocrossref_list = n;
  zelk_link_info.report_all_symbols = 1;
}
}  // namespace

void zelk_add_nocrossrefs(zelk_name_list *names) { add_nocrossrefs(names, 0); }
void zelk_add_nocrossrefs_to(zelk_name_list *names) { add_nocrossrefs(names, 1); }
void zelk_set_float(int flag) { zelk_opts.float_choice = flag; }

zelk_out_section *zelk_begin_out_section(const char *name, zelk_expr_node *address, uint32_t sectype,
                                         zelk_expr_node *align, zelk_expr_node *subalign,
                                         zelk_expr_node *ebase, int constraint, int align_with_input) {
  zelk_out_section *os = zelk_out_section_lookup(name, constraint, true);
  zelk_current_out_section = os;
  if (!os->addr_tree) os->addr_tree = address;
  os->sectype = sectype;
  os->block_value = 1;
  os->flags = sectype == sectype_noload ? NEVER_LOAD : 0;
  if (align_with_input == zelk_tok::ALIGN_WITH_INPUT) os->align_lma_with_input = 1;
  os->load_base = ebase;
  os->section_alignment = align;
  os->subsection_alignment = subalign;
  if (os->align_lma_with_input && align)
    diag_print("%F%P:%pS: error: align with input and explicit align specified\n", static_cast<void *>(nullptr));
  push_stat_ptr(&os->children);
  return os;
}

void zelk_end_out_section(zelk_fill_pattern *fill, const char *region, zelk_phdr_ref *phdrs, const char *lma_region) {
  zelk_out_section *os = zelk_current_out_section;
  zelk_section_regions(&os->region, &os->lma_region, region, lma_region, os->load_base != nullptr,
                       os->addr_tree != nullptr);
  os->fill = fill;
  os->phdrs = phdrs;
  pop_stat_ptr();
}

void zelk_out_section_table_free() {
  if (os_table_ready) vexa_hash_table_release(&os_table);
  os_table_ready = false;
}

zelk_out_section *zelk_out_section_lookup(const char *name, int constraint, bool create) {
  // Let go before a relocatable link's output is written, the table knows no statement.
  if (!os_table_ready && !create) return nullptr;
  auto *e = reinterpret_cast<os_entry *>(vexa_hash_lookup(&os_table, name, create, false));
  if (!e) {
    if (create) diag_print("%F%P: failed creating section `%s': %E\n", name);
    return nullptr;
  }
  zelk_out_section *first = &e->os;
  if (!first->name) {
    first->name = e->head.key;
    first->constraint = constraint;
    return first;
  }
  if (create && constraint == zelk_tok::SPECIAL) {
    zelk_out_section *os = new_same_name(first->name, constraint);
    os->same_name = first->same_name;
    first->same_name = os;
    return os;
  }
  zelk_out_section *last = first;
  for (zelk_out_section *os = first; os; os = os->same_name) {
    if (constraint_matches(os->constraint, constraint)) return os;
    last = os;
  }
  if (!create) return nullptr;
  zelk_out_section *os = new_same_name(first->name, constraint);
  last->same_name = os;
  return os;
}

zelk_out_section *zelk_out_section_next_same_name(zelk_out_section *os, int constraint) {
  auto *e = reinterpret_cast<os_entry *>(vexa_hash_lookup(&os_table, os->name, false, false));
  if (!e || e->head.key != os->name) internal_assert_fail("zelk/zelklang", __LINE__);
  for (zelk_out_section *n = os->same_name; n; n = n->same_name)
    if (constraint_matches(n->constraint, constraint)) return n;
  return nullptr;
}

zelk_out_section *zelk_out_section_of(vexa_section *section) {
  return section ? static_cast<zelk_out_section *>(section->user_data) : nullptr;
}

// ---------------------------------------------------------------------------------------
// Input-file statements
// ---------------------------------------------------------------------------------------

namespace {
bool name_is_absolute(const char *name) { return name[0] == '/'; }

const char *script_directory(const char *script) {
  const char *slash = std::strrchr(script, '/');
  if (!slash) return ".";
  size_t n = static_cast<size_t>(slash - script);
  while (n > 0 && script[n - 1] == '/') --n;
  if (n == 0) return ".";
  char *dir = static_cast<char *>(zelk_stmt_alloc(n + 1));
  std::memcpy(dir, script, n);
  dir[n] = 0;
  return dir;
}

// ASCII comparison without case over the length of word.
bool same_word_any_case(const char *text, const char *word) {
  for (; *word; ++text, ++word) {
    char a = *text, b = *word;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

zelk_input_file *zelk_new_input_file(const char *name, int kind, const char *target, const char *script_name) {
  auto *p = reinterpret_cast<zelk_input_file *>(zelk_stmt_new(stmt_input_file, sizeof(zelk_input_file)));
  p->target = target;
  p->flags = zelk_current_input_flags.flags & INPUT_INHERITED;
  zelk_state.input_file_named = 1;
  switch (kind) {
    case input_lib:
      if (name[0] == ':' && name[1] != 0) {
        p->flags |= INPUT_FULL_NAME;
        p->file_name = name + 1;
      } else {
        p->file_name = name;
      }
      {
        size_t n = std::strlen(name);
        char *local = static_cast<char *>(zelk_stmt_alloc(n + 3));
        std::memcpy(local, "-l", 2);
        std::memcpy(local + 2, name, n + 1);
        p->local_name = local;
      }
      p->flags |= INPUT_MAYBE_ARCHIVE | INPUT_SEARCH_DIRS | INPUT_REAL;
      break;
    case input_just_syms:
      p->file_name = p->local_name = name;
      p->flags |= INPUT_JUST_SYMS | INPUT_REAL;
      break;
    case input_marker:
      p->file_name = p->local_name = name;
      p->flags = INPUT_SEARCH_DIRS;
      break;
    case input_fake:
      p->file_name = p->local_name = name;
      p->flags = 0;
      break;
    case input_search_file:
      p->file_name = p->local_name = name;
      p->flags |= INPUT_SEARCH_DIRS | INPUT_REAL;
      if (script_name && name && !name_is_absolute(name)) p->extra_search_path = script_directory(script_name);
      break;
    case input_file:
      p->file_name = p->local_name = name;
      p->flags |= INPUT_REAL;
      break;
    default: internal_abort("zelk/zelklang", __LINE__, "zelk_new_input_file");
  }
  zelk_list_append(&zelk_input_file_chain, &p->header, reinterpret_cast<zelk_statement **>(&p->next_real_file));
  zelk_note_named_by(p);
  return p;
}

void zelk_add_input_file(const char *name, int kind, const char *target) {
  const char *rest = nullptr;
  if (name[0] == '=')
    rest = name + 1;
  else if (std::strncmp(name, "$SYSROOT", 8) == 0)
    rest = name + 8;
  if (rest) {
    size_t a = std::strlen(zelk_state.sysroot), b = std::strlen(rest);
    char *full = static_cast<char *>(zelk_stmt_alloc(a + b + 1));
    std::memcpy(full, zelk_state.sysroot, a);
    std::memcpy(full + a, rest, b + 1);
    uint32_t saved = zelk_current_input_flags.flags;
    zelk_current_input_flags.flags &= ~INPUT_SYSROOT;
    zelk_new_input_file(full, kind, target, nullptr);
    zelk_current_input_flags.flags = saved;
    return;
  }
  zelk_new_input_file(name, kind, target, kind == input_search_file ? zelk_current_script_name : nullptr);
}

void zelk_startup_file(const char *name) {
  if (startup_seen) diag_print("%F%P: multiple STARTUP files\n");
  startup_seen = true;
  zelk_first_file->file_name = name;
  zelk_first_file->local_name = name;
  zelk_first_file->flags |= INPUT_REAL;
  // A script among the inputs is read after the walk has passed the first file: its
  // STARTUP file is loaded now, in the first place, rather than named and left out.
  zelk_load_startup_file_now(zelk_first_file);
}

void zelk_add_undefined(const char *name, bool cmdline) {
  auto *n = static_cast<zelk_undef_name *>(zelk_stmt_alloc(sizeof(zelk_undef_name)));
  n->name = zelk_pool_strdup(name);
  n->cmdline = cmdline;
  n->next = zelk_undefined_list;
  zelk_undefined_list = n;
  // Names that arrive after the output is open enter the symbol table at once.
  if (zelk_output_handle && zelk_link_info.link_table) zelk_enter_undefined(n->name);
}

void zelk_add_entry(const char *name, bool cmdline) {
  // An entry named on the command line wins over one from a script.
  if (entry_from_cmdline && !cmdline) return;
  zelk_entry_symbol = name;
  entry_from_cmdline = cmdline;
}

bool zelk_entry_from_cmdline() { return entry_from_cmdline; }

void zelk_map_command(const char *) {}

void zelk_script_feature(const char *list) {
  const char *p = list;
  while (*p) {
    while (*p == ',' || *p == ' ' || *p == '\t') ++p;
    const char *start = p;
    while (*p && *p != ',' && *p != ' ' && *p != '\t') ++p;
    size_t n = static_cast<size_t>(p - start);
    if (n == 0) break;
    if (n == 9 && same_word_any_case(start, "SANE_EXPR")) {
      zelk_conf.plain_numbers = 1;
    } else {
      char *word = static_cast<char *>(zelk_stmt_alloc(n + 1));
      std::memcpy(word, start, n);
      word[n] = 0;
      diag_print("%X%P: unknown feature `%s'\n", word);
    }
  }
}

void zelk_add_loaded_file(zelk_input_file *f) {
  vexa *h = f->handle;
  if (f->flags & INPUT_LOADED) internal_abort("zelk/zelklang", __LINE__, "zelk_add_loaded_file");
  zelk_list_append(&zelk_file_chain, &f->header, reinterpret_cast<zelk_statement **>(&f->next_loaded));
  f->flags |= INPUT_LOADED;
  if (!h) return;
  // The library's own list of the link's inputs, chained through each handle.
  if (!zelk_link_info.input_tail) zelk_link_info.input_tail = &zelk_link_info.first_input;
  if (h == zelk_output_handle || h->link_slot.next_input || zelk_link_info.input_tail == &h->link_slot.next_input)
    internal_abort("zelk/zelklang", __LINE__, "zelk_add_loaded_file");
  *zelk_link_info.input_tail = h;
  zelk_link_info.input_tail = &h->link_slot.next_input;
  h->user_data = f;
  vexa_assign_gp_size(h, static_cast<uint32_t>(zelk_conf.small_data_size));
  const vexa_target *t = h->target;
  for (vexa_section *s = h->first_section; s; s = s->next_section) {
    if (f->flags & INPUT_JUST_SYMS) {
      if (t && t->take_symbols_only) t->take_symbols_only(s, &zelk_link_info);
      continue;
    }
    // A section marked only for exclusion never reaches the output of a final link.
    if (!zelk_opts.relocatable && !(h->file_flags & FILE_PLUGIN_MADE) &&
        (s->flags & (GROUP | GC_KEEP | EXCLUDE)) == EXCLUDE)
      s->out_section = vexa_abs_section;
    // A second relocation section of one section is read for the copier; a
    // link carries only a section's own relocations, and the records, copied
    // as bytes, would name the input's symbol numbers in the output.
    if (vexa_is_elf(h) && s->format_section_data != nullptr &&
        elf_section_data_of(s)->this_hdr.sh_type == SHT_SECONDARY_RELOC) {
      vexa_section *target = vexa_elf_section_by_index(h, elf_section_data_of(s)->this_hdr.sh_info);
      diag_print("%P: %pB: warning: secondary relocation section '%s' for section %s found - ignoring\n", h,
                 s->name, target != nullptr ? target->name : "?");
      s->out_section = vexa_abs_section;
    }
    // An address-significance table names symbols by their numbers in its own file's symbol
    // table. The link numbers the output's symbols afresh (the locals of each input as that
    // input is written, the globals only after every input), and the table's size follows
    // from the numbers it holds, so the link does not rebuild it: copied as bytes it would
    // name other symbols or none, and a later link that folds identical functions by it
    // would fold functions whose addresses the program compares. Left out, the output
    // tells a later link that any symbol's address may matter, which is always safe. A
    // final link leaves it out whatever its flags: an executable has no use for it.
    if (vexa_is_elf(h) && s->format_section_data != nullptr &&
        elf_section_data_of(s)->this_hdr.sh_type == SHT_ADDRESS_SIGNIFICANCE)
      s->out_section = vexa_abs_section;
    if (!(h->file_flags & DYNAMIC) && t && t->dedupe_section) t->dedupe_section(h, s, &zelk_link_info);
  }
}
