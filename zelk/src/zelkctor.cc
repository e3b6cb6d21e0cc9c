// Constructor sets: the set elements the library reports while symbols are added, and the
// tables (count, members, zero) built from them where the script says CONSTRUCTORS.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include <ostrum/alloc.h>
#include <vexa/handle.h>
#include <vexa/link.h>
#include <vexa/reloc.h>
#include <vexa/section.h>
#include <vexa/target.h>

#include "zelk/zelklang.h"
#include "zelk/zelkpool.h"
#include "zelk/zelkmap.h"
#include "zelk/zelkout.h"

namespace {

// Gathers addresses into sets keyed by a symbol and turns the sets into tables in the output.
// zelk_add_set_element files each accepted element under its set; zelk_build_ctor_sets later sorts
// them if asked and appends the table statements to zelk_constructor_list. A list and an index
// refer to the same set objects, and zelk_ctor_reset clears both together with the flag that lets
// the build run once. An element must be added before that build to appear in a table.
struct zelk_ctor_element {
  zelk_ctor_element *next;
  const char *name;
  vexa_section *section;
  uint64_t value;
};

// tail points at the null link ending the element list, which is the set's own elements member
// while the list is empty, so a set must stay at its address. The first element fixes reloc.
struct zelk_ctor_set {
  zelk_ctor_set *next;
  vexa_link_hash_entry *entry;
  uint32_t reloc;
  uint64_t count;
  zelk_ctor_element *elements;
  zelk_ctor_element **tail;
};

zelk_ctor_set *set_list;  // newest first
std::unordered_map<vexa_link_hash_entry *, zelk_ctor_set *> *set_index;
bool sets_built;
bool map_heading_printed;

const char *target_name_of(const vexa *handle) {
  return handle != nullptr && handle->target != nullptr ? handle->target->target_name : "";
}

// Picks the data statement as wide as the relocation; only the 8-byte case looks at signedness. An
// unsupported size is reported and handled as LONG, so the caller still gets a usable type.
int data_type_for(const reloc_howto *howto, const char *set_name) {
  switch (vexa_get_reloc_size(howto)) {
    case 1: return zelk_tok::BYTE;
    case 2: return zelk_tok::SHORT;
    case 4: return zelk_tok::LONG;
    case 8: return howto->overflow_rule == OVERFLOW_SIGNED ? zelk_tok::SQUAD : zelk_tok::QUAD;
    default:
      diag_print("%X%P: unsupported size %d for set %s\n", static_cast<int>(vexa_get_reloc_size(howto)), set_name);
      return zelk_tok::LONG;
  }
}

// Symbols start at column 20. An 18-character set name is followed by 2 spaces, while a
// 19-character one is followed by a line break and 20 spaces.
void print_map_line(const char *set_name, const zelk_ctor_element *e) {
  if (!map_heading_printed) {
    map_print("\nSet                 Symbol\n\n");
    map_heading_printed = true;
  }
  map_print("%s", set_name);
  size_t length = std::strlen(set_name);
  if (length > 18) {
    map_print_newline();
    length = 0;
  }
  for (; length < 20; ++length)
    map_print_space();
  if (e->name != nullptr)
    map_print("%pT\n", e->name);
  else
    map_print("%G\n", e->section != nullptr ? e->section->owner : nullptr, e->section, e->value);
}

// The relocation description for a set, or null after reporting why there is none.
const reloc_howto *howto_for_set(const zelk_ctor_set *set, const char *set_name) {
  const char *code_name = vexa_name_of_reloc_code(set->reloc);
  auto code = static_cast<vexa_reloc_code>(set->reloc);
  const reloc_howto *howto =
      zelk_link_info.output_handle != nullptr ? vexa_howto_for_code(zelk_link_info.output_handle, code) : nullptr;
  if (howto != nullptr)
    return howto;
  // A relocatable link writes the relocation itself, so the output format has to support it. A
  // final link needs the description only for the element's width and signedness, and may take it
  // from the first element's input.
  if (zelk_opts.relocatable) {
    diag_print("%X%P: %s does not support reloc %s for set %s\n", target_name_of(zelk_link_info.output_handle),
               code_name, set_name);
    return nullptr;
  }
  vexa_section *section = set->elements != nullptr ? set->elements->section : nullptr;
  if (section == nullptr || section->owner == nullptr) {
    diag_print("%X%P: special section %s does not support reloc %s for set %s\n",
               section != nullptr ? section->name : "", code_name, set_name);
    return nullptr;
  }
  howto = vexa_howto_for_code(section->owner, code);
  if (howto == nullptr)
    diag_print("%X%P: %s does not support reloc %s for set %s\n", target_name_of(section->owner), code_name,
               set_name);
  return howto;
}

// Sorts indices so that each name is parsed once, then relinks the elements and rebuilds tail.
// Priorities 100, -1 and 65535 come out as 65535, 100, -1, so names without a priority go last.
void sort_by_priority(zelk_ctor_set *set) {
  std::vector<zelk_ctor_element *> v;
  for (zelk_ctor_element *e = set->elements; e != nullptr; e = e->next)
    v.push_back(e);
  std::vector<int> priority;
  priority.reserve(v.size());
  for (zelk_ctor_element *e : v)
    priority.push_back(zelk_ctor_priority(e->name != nullptr ? e->name : ""));
  std::vector<size_t> order(v.size());
  for (size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Highest priority first; equal priorities keep the order they were added in.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return priority[a] > priority[b]; });
  set->elements = nullptr;
  set->tail = &set->elements;
  for (size_t i : order) {
    v[i]->next = nullptr;
    *set->tail = v[i];
    set->tail = &v[i]->next;
  }
}

}  // namespace

// Appends at the tail, which keeps the order of the calls. An element with another relocation, or
// with another target format where both owners are known, is reported and dropped, and the count
// stays as it was.
void zelk_add_set_element(vexa_link_hash_entry *entry, uint32_t reloc, const char *name, vexa_section *section,
                          uint64_t value) {
  if (set_index == nullptr)
    set_index = new std::unordered_map<vexa_link_hash_entry *, zelk_ctor_set *>();
  zelk_ctor_set *&slot = (*set_index)[entry];
  if (slot == nullptr) {
    // count and elements are not set here, so this relies on the pool handing back zeroed objects.
    auto *set = zelk_pool_new<zelk_ctor_set>();
    set->entry = entry;
    set->reloc = reloc;
    set->tail = &set->elements;
    set->next = set_list;
    set_list = set;
    slot = set;
  }
  zelk_ctor_set *set = slot;
  if (set->reloc != reloc) {
    diag_print("%X%P: different relocs used in set %s\n", entry->root.key);
    return;
  }
  if (set->elements != nullptr && section != nullptr && set->elements->section != nullptr &&
      section->owner != nullptr && set->elements->section->owner != nullptr &&
      std::strcmp(target_name_of(section->owner), target_name_of(set->elements->section->owner)) != 0) {
    diag_print("%X%P: different object file formats composing set %s\n", entry->root.key);
    return;
  }
  auto *e = zelk_pool_new<zelk_ctor_element>();
  e->name = name;
  e->section = section;
  e->value = value;
  *set->tail = e;
  set->tail = &e->next;
  ++set->count;
}

int zelk_ctor_priority(const char *name) {
  if (name == nullptr)
    return -1;
  while (*name == '_')
    ++name;
  if (std::strncmp(name, "GLOBAL_", 7) != 0)
    return -1;
  const char *c = name + 7;
  // The tests run left to right, so a short name fails at its terminator before anything beyond it
  // is read.
  if (c[0] == '\0' || (c[1] != 'I' && c[1] != 'D') || c[2] != c[0] || c[3] < '0' || c[3] > '9')
    return -1;
  // The number is read in 64 bits and held to the range of the result.
  int64_t value = 0;
  for (const char *d = c + 3; *d >= '0' && *d <= '9'; ++d) {
    value = value * 10 + (*d - '0');
    // Stopping here also keeps the 64-bit value from overflowing, however many digits follow.
    if (value > INT_MAX) {
      value = INT_MAX;
      break;
    }
  }
  return static_cast<int>(value);
}

void zelk_build_ctor_sets() {
  if (sets_built)
    return;
  sets_built = true;
  if (zelk_opts.constructors_sorted)
    for (zelk_ctor_set *set = set_list; set != nullptr; set = set->next)
      sort_by_priority(set);

  zelk_list_init(&zelk_constructor_list);
  // Statements go to the constructor list until pop_stat_ptr. The two calls must stay paired, so
  // the loop skips a set with continue instead of returning.
  push_stat_ptr(&zelk_constructor_list);
  for (zelk_ctor_set *set = set_list; set != nullptr; set = set->next) {
    const char *set_name = set->entry->root.key;
    // A set symbol that already has a definition keeps it and gets no table.
    if (set->entry->state == LINK_DEFINED || set->entry->state == LINK_DEFINED_WEAK)
      continue;
    const reloc_howto *howto = howto_for_set(set, set_name);
    if (howto == nullptr)
      continue;
    int type = data_type_for(howto, set_name);
    uint64_t width = zelk_data_size(type, "zelk/zelkctor", "zelk_build_ctor_sets");
    // The symbol marks the count, which comes before the members. In a final link, three members
    // of width 8 take 40 bytes: the count, the members and the closing zero.
    zelk_add_assignment(zelk_expr_assign(".", zelk_expr_unary(zelk_tok::ALIGN_K, zelk_expr_int(width)), 0));
    zelk_add_assignment(zelk_expr_assign(set_name, zelk_expr_name(zelk_tok::NAME, "."), 0));
    zelk_add_data(type, zelk_expr_int(set->count));
    for (zelk_ctor_element *e = set->elements; e != nullptr; e = e->next) {
      if (zelk_map_file != nullptr)
        print_map_line(set_name, e);
      // The table may be the only thing that refers to a member, so its section is marked to be
      // kept.
      if (e->section != nullptr && !vexa_is_abs_section(e->section))
        e->section->flags |= GC_KEEP;
      if (zelk_opts.relocatable)
        zelk_add_reloc(set->reloc, howto, e->section, e->name, zelk_expr_int(e->value));
      else
        zelk_add_data(type, zelk_expr_rel(e->section, e->value));
    }
    zelk_add_data(type, zelk_expr_int(0));
  }
  pop_stat_ptr();
}

// Sets and elements belong to the pool, so only the index is deleted here.
void zelk_ctor_reset() {
  set_list = nullptr;
  delete set_index;
  set_index = nullptr;
  sets_built = false;
  map_heading_printed = false;
}
