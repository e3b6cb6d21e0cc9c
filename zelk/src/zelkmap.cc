// The link map (-Map, -M): discarded input sections, the memory regions, and the whole
// statement tree with the addresses, sizes and files of every output and input section,
// the value of every assignment and the symbols each input section defines. Also the
// common-symbol and as-needed blocks that other steps of the link add to the map.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <ostrum/demangle.h>
#include <ostrum/text.h>
#include <vexa/demangle.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "zelk/zelkemul.h"
#include "zelk/zelklang.h"
#include "zelk/zelkmap.h"
#include "zelk/zelkout.h"

namespace {

// Names are printed in a column of this width before addresses.
constexpr int NAME_COLUMN = 16;

// The map's running address. Output section headers, assignments to dot, data, padding, relocs and
// input sections move it, and print_assignment hands it to the evaluator as dot. It is also the
// address shown for an input section that has no place in the output.
uint64_t print_dot;
// Defined symbols by the input section that defines them (built once per map).
std::unordered_map<vexa_section *, std::vector<vexa_link_hash_entry *>> *section_symbols;
// Lets zelk_print_common write its heading once, before the first common symbol, until
// zelk_map_reset clears it.
bool common_heading_printed;

// A zero or negative count prints nothing, so callers can pass a column width minus a text length
// without first checking that the text fits.
void spaces(int n) {
  for (int i = 0; i < n; ++i)
    map_print_space();
}

void text(const char *s) { std::fputs(s, zelk_map_file); }

// The width a name fills in the map: that of its shown form, which is what
// the map prints of it.
int shown_length(const char *name) {
  // The null buffer of size 0 makes this a pure measurement. Widths have to come from the shown
  // form because control characters print as more than one character.
  const size_t length = ostrum_shown_name_into(nullptr, 0, name != nullptr ? name : "");
  // The clamp keeps a huge length from turning negative in the cast, which would make the callers
  // treat the longest names as short ones.
  return length < INT32_MAX ? static_cast<int>(length) : INT32_MAX;
}

bool is_defined(const vexa_link_hash_entry *h) { return h->state == LINK_DEFINED || h->state == LINK_DEFINED_WEAK; }

// Having an out_section is not enough: that section must belong to the output handle. An input
// section sent to a section of some other owner, or of none, counts as left out of the output.
bool in_output_file(const vexa_section *section) {
  return section->out_section != nullptr && section->out_section->owner == zelk_link_info.output_handle;
}

// Callback of the link table walk that fills section_symbols. Undefined and common symbols are
// passed over, because u.def is read here only for the defined states.
bool collect_symbol(vexa_link_hash_entry *h, void *) {
  if (!is_defined(h))
    return true;
  vexa_section *s = h->u.def.section;
  // The map lists symbols beneath input sections, so a symbol whose section has no owner, or
  // belongs to the output itself, has no place in the index.
  if (s != nullptr && s->owner != nullptr && s->owner != zelk_link_info.output_handle)
    (*section_symbols)[s].push_back(h);
  return true;
}

// Carries the wanted section through the untyped data pointer of the symbol walk.
struct walk_for_section {
  vexa_section *section;
};

// The emulation's symbol printer, or the default one before an emulation is chosen.
bool print_symbol(vexa_link_hash_entry *h, vexa_section *section) {
  return current_emulation != nullptr ? emul_map_symbol_printer(h, section) : default_map_symbol_printer(h, section);
}

bool print_for_section(vexa_link_hash_entry *h, void *data) {
  return print_symbol(h, static_cast<walk_for_section *>(data)->section);
}

// Works in one of two ways. With reduce_memory_overheads there is no index, so the whole link
// table is walked again for this section and its symbols come out in table order. Otherwise they
// come from section_symbols and are sorted by value.
void print_section_symbols(vexa_section *section) {
  if (zelk_link_info.reduce_memory_overheads) {
    walk_for_section w{section};
    if (zelk_link_info.link_table != nullptr)
      vexa_link_walk_symbols(zelk_link_info.link_table, print_for_section, &w);
    return;
  }
  if (section_symbols == nullptr)
    return;
  auto it = section_symbols->find(section);
  if (it == section_symbols->end())
    return;
  // A copy is sorted, so the index keeps the order of the walk. The sort is stable: symbols with
  // the same value stay in the order in which the walk found them.
  std::vector<vexa_link_hash_entry *> v = it->second;
  std::stable_sort(v.begin(), v.end(), [](const vexa_link_hash_entry *a, const vexa_link_hash_entry *b) {
    // Values are offsets within the defining section. They compare directly because the symbols in
    // one vector share that section.
    return a->u.def.value < b->u.def.value;
  });
  for (vexa_link_hash_entry *h : v)
    print_symbol(h, section);
}

// Runs while print_dot is still 0, so the sections listed here show address 0 with their real
// size.
void print_discarded_sections() {
  bool heading = false;
  for (auto *f = reinterpret_cast<zelk_input_file *>(zelk_file_chain.head); f != nullptr; f = f->next_loaded) {
    vexa *h = f->handle;
    // Passes over files that were not opened, files the linker made, shared libraries and files
    // read just for their symbols. Their sections were not candidates for the output, so listing
    // them as discarded would mislead.
    if (h == nullptr || (h->file_flags & (FILE_LINKER_MADE | DYNAMIC)) != 0 || (f->flags & INPUT_JUST_SYMS) != 0)
      continue;
    for (vexa_section *s = h->first_section; s != nullptr; s = s->next_section) {
      if (in_output_file(s) || (s->flags & (LINKER_MADE | GC_KEEP)) != 0)
        continue;
      // The heading waits for the first section found, so a link that discarded nothing prints no
      // empty block.
      if (!heading) {
        text("\nDiscarded input sections\n\n");
        heading = true;
      }
      zelk_print_input_section(s, true);
    }
  }
}

void print_memory_regions() {
  map_print("\nMemory Configuration\n\n");
  std::fprintf(zelk_map_file, "%-16s %-18s %-18s %s\n", "Name", "Origin", "Length", "Attributes");
  // The order of this table sets the order of the printed letters, whatever order the script used:
  // a region with ALLOC, READONLY and CODE prints "axr". The letters are among those
  // zelk_region_set_flags accepts.
  static const struct {
    uint32_t flag;
    char letter;
  } letters[] = {{ALLOC, 'a'}, {CODE, 'x'}, {READONLY, 'r'}, {DATA, 'w'}, {LOAD, 'l'}};
  for (zelk_memory_region *r = zelk_region_list(); r != nullptr; r = r->next) {
    map_print("%s", r->name_list.name);
    // A shown name of 16 or more characters gets no padding; the separate space written next still
    // keeps it apart from the origin.
    spaces(16 - shown_length(r->name_list.name));
    text(" ");
    std::fprintf(zelk_map_file, "0x%016" PRIx64 " ", r->origin);
    map_print("0x%V", r->length);
    if (r->flags != 0 || r->not_flags != 0) {
      if (r->flags != 0) {
        text(" ");
        for (const auto &l : letters)
          if ((r->flags & l.flag) != 0)
            std::fputc(l.letter, zelk_map_file);
      }
      // Attributes a section must not have follow a "!", as they can in the script, so a region
      // declared with "rx!w" prints "xr !w".
      if (r->not_flags != 0) {
        text(" !");
        for (const auto &l : letters)
          if ((r->not_flags & l.flag) != 0)
            std::fputc(l.letter, zelk_map_file);
      }
    }
    map_print_newline();
  }
}

// Recurses with zelk_print_statement: containers call this for their lists, handing down the
// output section whose made section serves as context for the assignments inside.
void print_children(zelk_statement *first, zelk_out_section *os) {
  for (zelk_statement *s = first; s != nullptr; s = s->next)
    zelk_print_statement(s, os);
}

// Evaluates the assignment again with the map's own dot, prints the value or a marker in its
// place, then prints the expression as text. An assignment to dot also moves print_dot for the
// statements after it.
void print_assignment(zelk_stmt_assignment *a, zelk_out_section *os) {
  spaces(16);
  zelk_expr_node *exp = a->exp;
  bool assertion = exp->node_class == NODE_ASSERT;
  // For an ASSERT the condition beneath the node is evaluated, so the value shown is that of the
  // condition.
  zelk_expr_node *tree = assertion ? exp->u.assert_s.child : exp;
  // The node class is tested before dst is read, because an ASSERT node keeps its data in another
  // member of u.
  bool is_dot = !assertion && (exp->node_class == NODE_ASSIGN || exp->node_class == NODE_PROVIDE ||
                               exp->node_class == NODE_PROVIDED) &&
                std::strcmp(exp->u.assign.dst, ".") == 0;
  // Outside an output section, or in one for which no section was made, the expression is
  // evaluated against the absolute section.
  vexa_section *context = os != nullptr && os->made_section != nullptr ? os->made_section : vexa_abs_section;
  bool valid = false;
  // A node still of class NODE_PROVIDE is not evaluated: valid stays false and the line shows
  // "[!provide]". A NODE_PROVIDED node goes through evaluation like a plain assignment.
  if (tree->node_class != NODE_PROVIDE) {
    // The evaluator gets a copy of dot, so evaluating cannot move print_dot. It moves further
    // down, and only for an assignment to dot.
    uint64_t dot = print_dot;
    zelk_expr_eval_in_section(tree, context, &dot);
    valid = expld.result.valid_p;
  }
  if (valid) {
    if (assertion || is_dot || expld.assign_name != nullptr) {
      // The result is relative to its section when it has one: a result of 0x10 in a section at
      // 0x401000 prints as 0x401010.
      uint64_t value = expld.result.value + (expld.result.section != nullptr ? expld.result.section->address : 0);
      map_print("0x%V", value);
      if (is_dot)
        print_dot = value;
    } else {
      // The evaluation left no assigned name, so the value is taken from the symbol as the link
      // table holds it. Square brackets mark such a value.
      vexa_link_hash_entry *h =
          zelk_link_info.link_table != nullptr
              ? vexa_link_find_symbol(zelk_link_info.link_table, exp->u.assign.dst, false, false, true)
              : nullptr;
      if (h != nullptr && is_defined(h) && h->u.def.section != nullptr) {
        vexa_section *s = h->u.def.section;
        // Adds the symbol's offset in its input section, that section's offset in the output
        // section, and the output section's address: 0x8 + 0x100 + 0x401000 gives 0x401108.
        uint64_t value = h->u.def.value + s->offset_in_output + (s->out_section != nullptr ? s->out_section->address : 0);
        map_print("[0x%V]", value);
      } else {
        text("[unresolved]");
      }
    }
  } else {
    // Both markers are 10 characters wide. With the 8 spaces after them they fill the 18 columns
    // of "0x" and 16 digits, so the expression starts in the same column as on lines with an
    // address.
    text(tree->node_class == NODE_PROVIDE ? "[!provide]" : "*undef*   ");
    spaces(8);
  }
  // Cleared so that a name left by this evaluation cannot satisfy the assign_name test for the
  // next assignment.
  expld.assign_name = nullptr;
  spaces(16);
  zelk_expr_print(exp);
  map_print_newline();
}

const char *data_name(int type) {
  switch (type) {
    case zelk_tok::QUAD: return "QUAD";
    case zelk_tok::SQUAD: return "SQUAD";
    case zelk_tok::LONG: return "LONG";
    case zelk_tok::SHORT: return "SHORT";
    default: return "BYTE";
  }
}

// A null section counts as address 0, so the callers then print the bare output offset.
uint64_t output_vma(const vexa_section *output_section) {
  return output_section != nullptr ? output_section->address : 0;
}

void print_data(zelk_stmt_data *d) {
  spaces(16);
  uint64_t address = d->output_offset + output_vma(d->output_section);
  uint64_t size = zelk_data_size(d->type, "zelk/zelkmap", "print_data_statement");
  map_print("0x%V %W %s 0x%v", address, size, data_name(d->type), d->value);
  // For a plain constant the expression would only repeat the value just printed, so it is shown
  // for computed values alone.
  if (d->exp != nullptr && d->exp->node_class != NODE_VALUE) {
    map_print_space();
    zelk_expr_print(d->exp);
  }
  map_print_newline();
  // Dot is set here, not just raised: data, padding and relocs take their place from their own
  // output offset, even if that lies below the current print_dot.
  print_dot = address + size;
}

void print_padding(zelk_stmt_padding *p) {
  text(" *fill*");
  // " *fill*" takes 7 columns, and 9 more reach the address column at 16.
  spaces(9);
  uint64_t address = p->output_offset + output_vma(p->output_section);
  map_print("0x%V %W ", address, p->size);
  if (p->fill != nullptr)
    for (uint64_t i = 0; i < p->fill->size; ++i)
      std::fprintf(zelk_map_file, "%02x", p->fill->data[i]);
  map_print_newline();
  print_dot = address + p->size;
}

void print_reloc(zelk_stmt_reloc *r) {
  spaces(16);
  uint64_t address = r->output_offset + output_vma(r->output_section);
  // A reloc without a howto counts as size 0, so print_dot ends at the reloc's own address.
  uint64_t size = r->howto != nullptr ? vexa_get_reloc_size(r->howto) : 0;
  map_print("0x%V %W RELOC %s ", address, size,
            r->howto != nullptr && r->howto->reloc_name != nullptr ? r->howto->reloc_name : "");
  // A reloc against a symbol shows the symbol's name; one without a name shows its section. The
  // addend expression follows the plus sign.
  if (r->name != nullptr)
    map_print("%s+", r->name);
  else
    map_print("%s+", r->section != nullptr ? r->section->name : "");
  zelk_expr_print(r->addend_exp);
  map_print_newline();
  print_dot = address + size;
}

// Writes the opening words for a sort kind and tells the caller how many parentheses to close.
// Kind 3 writes "SORT_BY_NAME(SORT_BY_ALIGNMENT(" and sets 2. For a kind outside the table nothing
// is written and *opened keeps the caller's value.
void print_sort_open(uint32_t sorted, int *opened) {
  static const char *const openings[] = {"",
                                         "SORT_BY_NAME(",
                                         "SORT_BY_ALIGNMENT(",
                                         "SORT_BY_NAME(SORT_BY_ALIGNMENT(",
                                         "SORT_BY_ALIGNMENT(SORT_BY_NAME(",
                                         "SORT_NONE(",
                                         "SORT_BY_INIT_PRIORITY("};
  // Must stay in step with openings, entry by entry: the range check uses the size of this array
  // for both.
  static const int counts[] = {0, 1, 1, 2, 2, 1, 1};
  if (sorted < sizeof counts / sizeof counts[0]) {
    text(openings[sorted]);
    *opened = counts[sorted];
  }
}

void print_excluded(const zelk_name_list *names) {
  if (names == nullptr)
    return;
  map_print("EXCLUDE_FILE(%s", names->name);
  for (const zelk_name_list *n = names->next; n != nullptr; n = n->next)
    map_print(" %s", n->name);
  // The space after the parenthesis separates the exclusion from the file or section pattern that
  // the caller prints next.
  text(") ");
}

// Rebuilds the script's spelling of the pattern, then prints the statements it matched. A null
// file or section name stands for "*", so patterns .text and .data without a file name print as "
// *(.text .data)".
void print_wild(zelk_wild *w, zelk_out_section *os) {
  map_print_space();
  print_excluded(w->exclude_name_list);
  if (w->filenames_sorted)
    text("SORT_BY_NAME(");
  map_print("%s", w->filename != nullptr ? w->filename : "*");
  if (w->filenames_sorted)
    text(")");
  text("(");
  for (zelk_section_pattern *p = w->section_list; p != nullptr; p = p->next) {
    int opened = 0;
    print_sort_open(p->sorted, &opened);
    print_excluded(p->exclude_files);
    map_print("%s", p->name != nullptr ? p->name : "*");
    for (int i = 0; i < opened; ++i)
      text(")");
    if (p->next != nullptr)
      text(" ");
  }
  text(")");
  map_print_newline();
  print_children(w->children.head, os);
}

// The absolute output section is a container for statements outside any real section, so it gets
// no header. A section for which nothing was made shows its name alone; its children are printed
// all the same.
void print_output_section(zelk_out_section *o) {
  if (o != zelk_abs_output_section) {
    map_print("\n%s", o->name);
    vexa_section *section = o->made_section;
    if (section != nullptr) {
      // Children start from the section's address; without this they would go on from the end of
      // the previous output section.
      print_dot = section->address;
      int length = shown_length(o->name);
      // A name of 15 or more columns puts the address on a line of its own, still at column 16.
      // ".text" takes 5 columns and is padded with 11.
      if (length >= NAME_COLUMN - 1) {
        map_print_newline();
        length = 0;
      }
      spaces(NAME_COLUMN - length);
      map_print("0x%V %W", section->address, section->size);
      if (section->load_address != section->address)
        map_print(" load address 0x%V", section->load_address);
      // Gets print_dot itself, not a copy, so the expression can move dot before the children are
      // printed.
      if (o->update_dot_tree != nullptr)
        zelk_expr_eval_in_section(o->update_dot_tree, vexa_abs_section, &print_dot);
    }
    map_print_newline();
  }
  print_children(o->children.head, o);
}

}  // namespace

// The test against section is needed because print_section_symbols may offer the whole link table,
// one symbol at a time.
bool default_map_symbol_printer(vexa_link_hash_entry *h, vexa_section *section) {
  if (is_defined(h) && h->u.def.section == section) {
    spaces(16);
    uint64_t value = h->u.def.value + section->offset_in_output + output_vma(section->out_section);
    map_print("0x%V   ", value);
    map_print("             %pT\n", h->root.key);
  }
  return true;
}

// Prints name, address, size and file, then the earlier size if it differs, then the symbols. A
// section outside the output shows the current dot as its address, and size 0 unless the caller
// lists it as discarded.
void zelk_print_input_section(vexa_section *section, bool discarded) {
  // The added 1 is the leading space, so here a name of 14 columns already moves the address to
  // the next line.
  int length = shown_length(section->name) + 1;
  map_print(" %s", section->name);
  if (length >= NAME_COLUMN - 1) {
    map_print_newline();
    length = 0;
  }
  spaces(NAME_COLUMN - length);
  bool in_output = in_output_file(section);
  uint64_t address, size;
  if (in_output) {
    address = section->out_section->address + section->offset_in_output;
    size = section->size;
  } else {
    address = print_dot;
    size = discarded ? section->size : 0;
  }
  map_print("0x%V %W %pB\n", address, size, section->owner);
  // A raw_size of 0 means that no earlier size is on record. The 35 spaces put this size under the
  // one above: 16 columns of name, 18 of address and a space.
  if (size != section->raw_size && section->raw_size != 0) {
    spaces(35);
    map_print("%W (size before relaxing)\n", section->raw_size);
  }
  // Symbol addresses are computed from out_section, so symbols are listed just for sections that
  // have a place in the output.
  if (in_output) {
    print_section_symbols(section);
    // Dot only rises here, so a section that ends below the current dot does not pull it back.
    if (address + size > print_dot)
      print_dot = address + size;
  }
}

// Picks the printer by kind. The casts rely on kind naming the structure that really holds the
// statement, so a new kind needs a case here; without one the default branch ends the link.
void zelk_print_statement(zelk_statement *s, zelk_out_section *os) {
  switch (s->kind) {
    case stmt_address: {
      auto *a = reinterpret_cast<zelk_stmt_address *>(s);
      map_print("Address of section %s set to ", a->section_name);
      zelk_expr_print(a->address);
      map_print_newline();
      break;
    }
    case stmt_assignment: print_assignment(reinterpret_cast<zelk_stmt_assignment *>(s), os); break;
    case stmt_data: print_data(reinterpret_cast<zelk_stmt_data *>(s)); break;
    case stmt_fill: {
      auto *f = reinterpret_cast<zelk_stmt_fill *>(s);
      text(" FILL mask 0x");
      if (f->fill != nullptr)
        for (uint64_t i = 0; i < f->fill->size; ++i)
          std::fprintf(zelk_map_file, "%02x", f->fill->data[i]);
      text("\n");
      break;
    }
    case stmt_group:
      text("START GROUP\n");
      print_children(reinterpret_cast<zelk_stmt_group *>(s)->children.head, os);
      text("END GROUP\n");
      break;
    case stmt_input_section: {
      vexa_section *section = reinterpret_cast<zelk_stmt_input_section *>(s)->section;
      if (section != nullptr)
        zelk_print_input_section(section, false);
      break;
    }
    case stmt_input_file: {
      auto *f = reinterpret_cast<zelk_input_file *>(s);
      if (f->file_name != nullptr)
        map_print("LOAD %s\n", f->file_name);
      break;
    }
    case stmt_insert: {
      auto *i = reinterpret_cast<zelk_stmt_insert *>(s);
      map_print("INSERT %s %s\n", i->is_before ? "BEFORE" : "AFTER", i->where);
      break;
    }
    case stmt_output_section: print_output_section(reinterpret_cast<zelk_out_section *>(s)); break;
    case stmt_output_file: {
      auto *o = reinterpret_cast<zelk_stmt_output_file *>(s);
      map_print("OUTPUT(%s", o->name);
      // The target the output was opened with, or the one a script or option named.
      vexa *out = zelk_link_info.output_handle;
      const char *target = out != nullptr && out->target != nullptr ? out->target->target_name : zelk_output_target;
      if (target != nullptr)
        map_print(" %s", target);
      map_print(")\n");
      break;
    }
    case stmt_padding: print_padding(reinterpret_cast<zelk_stmt_padding *>(s)); break;
    case stmt_reloc: print_reloc(reinterpret_cast<zelk_stmt_reloc *>(s)); break;
    case stmt_target: map_print("TARGET(%s)\n", reinterpret_cast<zelk_stmt_target *>(s)->target); break;
    case stmt_wild: print_wild(reinterpret_cast<zelk_wild *>(s), os); break;
    case stmt_constructors:
      // The statements gathered for constructors hang on one global list and are printed where the
      // script has CONSTRUCTORS. With an empty list the line itself is left out.
      if (zelk_constructor_list.head != nullptr) {
        text(zelk_opts.constructors_sorted ? " SORT (CONSTRUCTORS)\n" : " CONSTRUCTORS\n");
        print_children(zelk_constructor_list.head, os);
      }
      break;
    case stmt_object_symbols: text(" CREATE_OBJECT_SYMBOLS\n"); break;
    default:
      // The kind goes into the map first, because internal_abort reports just the place in the
      // code and does not return.
      std::fprintf(zelk_map_file, "Fail with %d\n", static_cast<int>(s->kind));
      internal_abort("zelk/zelkmap", __LINE__, "zelk_print_statement");
  }
}

// The order matters: discarded sections are printed while dot is 0, and the symbol index is built
// before the tree walk, which looks up symbols for its input sections.
void zelk_print_map() {
  if (zelk_map_file == nullptr)
    return;
  print_dot = 0;
  if (zelk_conf.print_map_discarded)
    print_discarded_sections();
  print_memory_regions();
  text("\nLinker script and memory map\n\n");
  delete section_symbols;
  section_symbols = nullptr;
  if (!zelk_link_info.reduce_memory_overheads) {
    section_symbols = new std::unordered_map<vexa_section *, std::vector<vexa_link_hash_entry *>>();
    if (zelk_link_info.link_table != nullptr)
      vexa_link_walk_symbols(zelk_link_info.link_table, collect_symbol, nullptr);
  }
  // print_assignment evaluates script expressions again, so the evaluator's phase is set before
  // the tree is walked.
  expld.phase = phase_fixed;
  ++zelk_statement_iteration;
  print_children(zelk_statement_list.head, zelk_abs_output_section);
  if (current_emulation != nullptr)
    emul_map_file_extra(zelk_link_info.output_handle, &zelk_link_info, zelk_map_file);
  // The index serves the tree walk and the emulation's additions, so it is freed once both are
  // done.
  delete section_symbols;
  section_symbols = nullptr;
}

// Adds one common symbol to the map: name padded to column 20, size padded to 16 more, then the
// file.
void zelk_print_common(const char *name, uint64_t size, vexa_section *common_section) {
  if (zelk_map_file == nullptr)
    return;
  if (!common_heading_printed) {
    map_print("\nAllocating common symbols\n");
    map_print("Common symbol       size              file\n\n");
    common_heading_printed = true;
  }
  // Null when the name does not demangle; the raw name is shown then. Both strings belong to this
  // function, and free accepts the null one.
  char *demangled = vexa_demangle_symbol(zelk_link_info.output_handle, name, OSTRUM_DEMANGLE_PARAMS);
  char *shown = ostrum_shown_name(demangled != nullptr ? demangled : name);
  std::fputs(shown, zelk_map_file);
  int column = static_cast<int>(std::strlen(shown));
  std::free(shown);
  std::free(demangled);
  // A shown name of 19 or more bytes moves the size to the next line; a 6-character name is padded
  // with 14 spaces.
  if (column >= 19) {
    map_print_newline();
    column = 0;
  }
  spaces(20 - column);
  char digits[32];
  int n = size <= 0xffffffffu ? std::snprintf(digits, sizeof digits, "0x%" PRIx64, size)
                              : std::snprintf(digits, sizeof digits, "0x%016" PRIx64, size);
  std::fputs(digits, zelk_map_file);
  spaces(16 - n);
  // Without a section the handle is null, which %pB prints as the program name followed by
  // "generated".
  map_print("%pB\n", common_section != nullptr ? common_section->owner : nullptr);
}

// Drains the queue that map_print fills through its "%!" format. The notes are freed here; the
// names they point to are not.
void zelk_print_as_needed() {
  if (zelk_map_file == nullptr || zelk_as_needed_queue == nullptr)
    return;
  map_print("\nAs-needed library included to satisfy reference by file (symbol)\n\n");
  // The queue is emptied as it is printed.
  zelk_as_needed_note *next = nullptr;
  for (zelk_as_needed_note *n = zelk_as_needed_queue; n != nullptr; n = next) {
    // Read before the note is freed at the end of the loop body.
    next = n->next;
    map_print("%s", n->soname);
    int column = shown_length(n->soname);
    // A name of up to 28 columns stays on the line, so at least two spaces separate it from the
    // file in column 30.
    if (column > 28) {
      map_print_newline();
      column = 0;
    }
    spaces(30 - column);
    if (n->handle != nullptr)
      map_print("%pB ", n->handle);
    map_print("(%pT)\n", n->symbol);
    std::free(n);
  }
  // A null queue also tells map_print to restart its tail, which would otherwise point into a note
  // freed above.
  zelk_as_needed_queue = nullptr;
}

// Puts the state kept between calls back to its start, so the next map prints its common heading
// again and counts from address 0.
void zelk_map_reset() {
  delete section_symbols;
  section_symbols = nullptr;
  common_heading_printed = false;
  print_dot = 0;
}
