// MRI-style command files (-c). Most commands only record facts about sections; when the
// script ends the facts become ordinary output-section statements, so the rest of the link
// never knows an MRI script was read. LOAD, PUBLIC, EXTERN and START act at once.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <ostrum/alloc.h>
#include <ostrum/text.h>

#include "zelk/zelklang.h"
#include "zelk/zelkpool.h"
#include "zelk/zelkmri.h"

bool mri_sections_emitted;

namespace {

struct mri_section_entry {
  const char *name;
  zelk_expr_node *vma;
  const char *alias;
  zelk_expr_node *align;
  zelk_expr_node *subalign;
  bool ok_to_load;
};

// One of the six lists. Putting a name drops its earlier entries and appends the new
// one, so the last command for a name wins and its position is its last mention; the
// index keeps that linear in the number of commands.
class mri_list {
 public:
  void put(mri_section_entry *e) {
    auto it = where_.find(e->name);
    if (it != where_.end())
      items_[it->second] = nullptr;
    where_[e->name] = items_.size();
    items_.push_back(e);
  }
  mri_section_entry *find(const char *name) const {
    auto it = where_.find(name);
    return it == where_.end() ? nullptr : items_[it->second];
  }
  bool empty() const { return where_.empty(); }
  template <typename F>
  void each(F f) const {
    // By index: f may append to this very list.
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i] != nullptr)
        f(items_[i]);
  }
  void clear() {
    items_.clear();
    where_.clear();
  }

 private:
  std::vector<mri_section_entry *> items_;
  std::unordered_map<std::string, size_t> where_;
};

mri_list sect_list, absolute_list, order_list, alias_list, align_list, alignmod_list;
zelk_expr_node *mri_base_address;

mri_section_entry *new_entry(const char *name, zelk_expr_node *vma, const char *alias, zelk_expr_node *align,
                             zelk_expr_node *subalign) {
  auto *e = zelk_pool_new<mri_section_entry>();
  e->name = name;
  e->vma = vma;
  e->alias = alias;
  e->align = align;
  e->subalign = subalign;
  return e;
}

void mri_list_put(mri_list &list, const char *name, zelk_expr_node *vma, const char *alias, zelk_expr_node *align,
                  zelk_expr_node *subalign) {
  list.put(new_entry(name, vma, alias, align, subalign));
}

// An input-section description taking NAME from any file into the open output section.
void add_section_wild(const char *name) {
  auto *p = static_cast<zelk_section_pattern *>(zelk_stmt_alloc(sizeof(zelk_section_pattern)));
  p->next = nullptr;
  p->name = name;
  p->exclude_files = nullptr;
  p->sorted = sort_none;
  p->flags = nullptr;
  zelk_add_wild(nullptr, p, 0);
}

}  // namespace

// LIST sends the map to standard output.
void mri_cmd_list() { zelk_conf.map_name = "-"; }

void mri_cmd_public(const char *name, zelk_expr_node *exp) { zelk_add_assignment(zelk_expr_assign(name, exp, 0)); }

void mri_cmd_format(const char *name) {
  if (std::strcmp(name, "S") == 0)
    zelk_set_output_format("srec", nullptr, nullptr, true);
  else
    diag_print("%F%P: unknown format type %s\n", name);
}

void mri_cmd_sect(const char *name, zelk_expr_node *exp) { mri_list_put(sect_list, name, exp, nullptr, nullptr, nullptr); }

void mri_cmd_align(const char *name, zelk_expr_node *exp) {
  mri_list_put(align_list, name, nullptr, nullptr, exp, nullptr);
}

void mri_cmd_alignmod(const char *name, zelk_expr_node *exp) {
  mri_list_put(alignmod_list, name, nullptr, nullptr, nullptr, exp);
}

void mri_cmd_absolute(const char *name) { mri_list_put(absolute_list, name, nullptr, nullptr, nullptr, nullptr); }

void mri_cmd_load(const char *name) {
  mri_base_address = nullptr;
  zelk_add_input_file(name, input_file, nullptr);
}

void mri_cmd_name(const char *name) { zelk_set_output_name(name, true); }

void mri_cmd_alias(const char *name, const char *second, int value) {
  const char *taken = second;
  if (taken == nullptr) {
    char number[24];
    std::snprintf(number, sizeof number, "%d", value);
    taken = zelk_pool_strdup(number);
  }
  mri_list_put(alias_list, taken, nullptr, name, nullptr, nullptr);
}

void mri_cmd_base(zelk_expr_node *exp) { mri_base_address = exp; }

void mri_cmd_truncate(unsigned) {}

void mri_cmd_order(const char *name) { mri_list_put(order_list, name, nullptr, nullptr, nullptr, nullptr); }

void mri_emit_sections() {
  if (mri_sections_emitted)
    return;
  mri_sections_emitted = true;
  if (!sect_list.empty()) {
    // SECT addresses go to the ORDER entries; SECT-only sections follow the ordered ones.
    bool copy = order_list.empty();
    sect_list.each([&](mri_section_entry *s) {
      if (copy) {
        order_list.put(s);
        return;
      }
      mri_section_entry *o = order_list.find(s->name);
      if (o != nullptr)
        o->vma = s->vma;
      else
        order_list.put(new_entry(s->name, s->vma, nullptr, nullptr, nullptr));
    });
  }
  if (!absolute_list.empty()) {
    if (order_list.empty())
      absolute_list.each([](mri_section_entry *a) { order_list.put(a); });
    order_list.each([](mri_section_entry *o) {
      if (absolute_list.find(o->name) != nullptr)
        o->ok_to_load = true;
    });
  } else {
    if (order_list.empty())
      return;
    order_list.each([](mri_section_entry *o) { o->ok_to_load = true; });
  }

  // Aliases by the section they go into, in list order.
  std::unordered_map<std::string, std::vector<const char *>> aliases;
  alias_list.each([&](mri_section_entry *a) { aliases[a->alias].push_back(a->name); });

  order_list.each([&](mri_section_entry *o) {
    mri_section_entry *a = align_list.find(o->name);
    mri_section_entry *m = alignmod_list.find(o->name);
    zelk_expr_node *address = mri_base_address != nullptr ? mri_base_address : o->vma;
    if (address == nullptr)
      address = zelk_expr_name(zelk_tok::NAME, ".");
    mri_base_address = nullptr;
    zelk_begin_out_section(o->name, address, o->ok_to_load ? sectype_normal : sectype_noload,
                           a != nullptr ? a->align : nullptr, m != nullptr ? m->subalign : nullptr, nullptr, 0, 0);
    add_section_wild(o->name);
    auto it = aliases.find(o->name);
    if (it != aliases.end())
      for (const char *name : it->second)
        add_section_wild(name);
    zelk_end_out_section(nullptr, "*default*", nullptr, nullptr);
  });
}

void mri_reset() {
  sect_list.clear();
  absolute_list.clear();
  order_list.clear();
  alias_list.clear();
  align_list.clear();
  alignmod_list.clear();
  mri_base_address = nullptr;
  mri_sections_emitted = false;
}
